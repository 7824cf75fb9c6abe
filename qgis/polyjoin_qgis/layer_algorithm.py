"""What the plugin's algorithms share: a line layer read into the module's
Dataset, end points matched exactly, rounded or within a tolerance,
features grouped by fields (with the first one's other fields kept), the
module found or said how to get, and the features of a result handed to
QGIS's sink. Each algorithm asks the one join request of the module for
what it makes; none of them checks an option of the request itself."""

from __future__ import annotations

import gc
import os
import sys

import numpy as np
from qgis.core import (
    QgsCoordinateReferenceSystem,
    QgsFeature,
    QgsFeatureSink,
    QgsField,
    QgsFields,
    QgsGeometry,
    QgsProcessing,
    QgsProcessingAlgorithm,
    QgsProcessingException,
    QgsProcessingFeatureSourceDefinition,
    QgsProcessingParameterBoolean,
    QgsProcessingParameterDistance,
    QgsProcessingParameterEnum,
    QgsProcessingParameterFeatureSource,
    QgsProcessingParameterField,
    QgsProcessingParameterNumber,
    QgsProcessingUtils,
    QgsVectorLayer,
    QgsWkbTypes,
)
from qgis.PyQt.QtCore import QCoreApplication, QUrl, QVariant
from qgis.PyQt.QtGui import QIcon

from . import reading, writing
from .segments import NotLinesError, what_was_skipped

ICON = os.path.join(os.path.dirname(__file__), "icon.svg")
HELP_FILE = os.path.join(os.path.dirname(__file__), "help.html")

MISSING_MODULE = (
    "polyjoin's Python module (the Python package polyjoin, version {plugin} like this "
    "plugin) is not installed for QGIS's Python {version}. Install that package into it, "
    "from polyjoin's source archive (polyjoin-{plugin}.tar.gz) or a wheel built from it:\n"
    "  {python} -m pip install --break-system-packages --no-build-isolation "
    "polyjoin-{plugin}.tar.gz\n"
    "(building it needs Debian's cmake, g++, pybind11-dev, python3-dev and python3-numpy), "
    "then restart QGIS; or start QGIS with PYTHONPATH set to a polyjoin build's python "
    "folder.")


def _plugin_version():
    path = os.path.join(os.path.dirname(__file__), "metadata.txt")
    try:
        with open(path, encoding="utf-8") as metadata:
            for line in metadata:
                if line.startswith("version="):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return "0"


def polyjoin_module():
    """The polyjoin module, or None and the message that says how to get it."""
    try:
        import polyjoin
        return polyjoin, None
    except ImportError:
        # QGIS's sys.executable is QGIS itself; the interpreter sits under its prefix.
        version = ".".join(str(v) for v in sys.version_info[:2])
        python = os.path.join(sys.base_prefix, "bin", f"python{version}")
        return None, MISSING_MODULE.format(version=version, python=python,
                                           plugin=_plugin_version())


def count(number, noun, plural=None):
    """"1 polyline", "2 polylines"; "1 cut edge", "2 cut edges"."""
    return f"{number} {noun if number == 1 else plural or noun + 's'}"


def _tr(text):
    return QCoreApplication.translate("SegmentLayerAlgorithm", text)


class SegmentLayerAlgorithm(QgsProcessingAlgorithm):
    """The parameters and steps of an algorithm over a line layer's segments.

    A subclass names what it does in ``PURPOSE`` ("joining segments"), for
    the messages that refuse an input."""

    INPUT = "INPUT"
    MATCHING = "MATCHING"
    DECIMALS = "DECIMALS"
    TOLERANCE = "TOLERANCE"
    GROUP_BY = "GROUP_BY"
    KEEP_FIRST = "KEEP_FIRST"
    COLLECT = "COLLECT"
    SKIP_NON_LINES = "SKIP_NON_LINES"
    OUTPUT = "OUTPUT"

    MATCH_EXACT, MATCH_DECIMALS, MATCH_TOLERANCE = range(3)
    DEFAULT_DECIMALS = 2
    PURPOSE = "joining segments"
    NO_SEGMENTS_PURPOSE = "to join"  # "The input has no line segments to join"

    def group(self):
        return _tr("Vector geometry")

    def groupId(self):  # noqa: N802 (QGIS's name)
        return "vectorgeometry"

    def helpUrl(self):  # noqa: N802
        return QUrl.fromLocalFile(HELP_FILE).toString()

    def icon(self):
        return QIcon(ICON)

    def canExecute(self):  # noqa: N802
        module, message = polyjoin_module()
        return (module is not None, message or "")

    # The parameters, in the order the dialog shows them.

    def add_input_and_matching(self):
        self.addParameter(QgsProcessingParameterFeatureSource(
            self.INPUT, _tr("Input layer"), [QgsProcessing.TypeVectorLine]))
        self.addParameter(QgsProcessingParameterEnum(
            self.MATCHING, _tr("Match end points"),
            [_tr("Exactly"), _tr("Rounded to decimals"), _tr("Within a tolerance")],
            defaultValue=self.MATCH_EXACT))
        # No defaults: a value given is a choice, which the matching must agree with.
        self.addParameter(QgsProcessingParameterNumber(
            self.DECIMALS, _tr("Decimals (when rounded; 2 if not set)"),
            QgsProcessingParameterNumber.Integer, defaultValue=None, optional=True,
            minValue=0, maxValue=15))
        self.addParameter(QgsProcessingParameterDistance(
            self.TOLERANCE, _tr("Tolerance (when within a tolerance)"), defaultValue=None,
            parentParameterName=self.INPUT, minValue=0.0, optional=True))

    def add_grouping(self, collect_label):
        self.addParameter(QgsProcessingParameterField(
            self.GROUP_BY, _tr("Group by fields"), parentLayerParameterName=self.INPUT,
            allowMultiple=True, optional=True))
        self.addParameter(QgsProcessingParameterBoolean(
            self.KEEP_FIRST, _tr("Keep the first feature's attributes"), defaultValue=False))
        self.addParameter(QgsProcessingParameterBoolean(
            self.COLLECT, collect_label, defaultValue=False))

    def add_skip(self):
        self.addParameter(QgsProcessingParameterBoolean(
            self.SKIP_NON_LINES, _tr("Skip features that are not lines (else refuse them)"),
            defaultValue=True))

    def prepareAlgorithm(self, parameters, context, feedback):  # noqa: N802 (QGIS's name)
        # In the main thread: what the reading needs of the layer itself.
        value = parameters.get(self.INPUT)
        definition = value if isinstance(value, QgsProcessingFeatureSourceDefinition) else None
        if definition is not None:
            # QGIS 3.22 does not take a layer from a source definition itself.
            name = definition.source.valueAsString(context.expressionContext(), "")[0]
            layer = QgsProcessingUtils.mapLayerFromString(name, context)
        else:
            layer = self.parameterAsVectorLayer(parameters, self.INPUT, context)
        if not isinstance(layer, QgsVectorLayer):
            layer = None
        self._fid_fields = reading.fid_fields_of(layer)
        self._gdal_layer = reading.gdal_layer_of(layer, definition)
        self._by_id = definition is not None and definition.selectedFeaturesOnly
        return True

    # The steps, in the order processAlgorithm takes them.

    def module_or_refuse(self):
        polyjoin, message = polyjoin_module()
        if polyjoin is None:
            raise QgsProcessingException(message)
        return polyjoin

    def line_source(self, parameters, context):
        """The input as a feature source, refused where it holds no lines."""
        source = self.parameterAsSource(parameters, self.INPUT, context)
        if source is None:
            raise QgsProcessingException(self.invalidSourceError(parameters, self.INPUT))
        kind = QgsWkbTypes.geometryType(source.wkbType())
        refused = {QgsWkbTypes.PointGeometry: "a point layer",
                   QgsWkbTypes.PolygonGeometry: "a polygon layer",
                   QgsWkbTypes.NullGeometry: "a table without geometries"}
        if kind in refused:
            raise QgsProcessingException(
                f"The input layer is {refused[kind]}; {self.PURPOSE} needs a line layer.")
        return source

    def matching(self, parameters, context):
        """The decimals or tolerance option the parameters ask for (none for
        exact matching). A decimals or tolerance value given chooses its
        matching where none is chosen and must agree with one that is."""
        def given(name):
            value = parameters.get(name)
            return not (value is None or value == "" or
                        (isinstance(value, QVariant) and value.isNull()))

        decimals = (self.parameterAsInt(parameters, self.DECIMALS, context)
                    if given(self.DECIMALS) else None)
        tolerance = (self.parameterAsDouble(parameters, self.TOLERANCE, context)
                     if given(self.TOLERANCE) else None)
        if given(self.MATCHING):
            matching = self.parameterAsEnum(parameters, self.MATCHING, context)
        elif decimals is not None and tolerance is not None:
            raise QgsProcessingException(
                f"Both decimals ({decimals}) and a tolerance ({tolerance:g}) are given: "
                "end points match by one of the two; give one.")
        else:
            matching = (self.MATCH_DECIMALS if decimals is not None else
                        self.MATCH_TOLERANCE if tolerance is not None else self.MATCH_EXACT)
        names = {self.MATCH_EXACT: "Exactly", self.MATCH_DECIMALS: "Rounded to decimals",
                 self.MATCH_TOLERANCE: "Within a tolerance"}
        # A tolerance of 0 matches as exactly does: no choice to disagree with.
        stray = []
        if decimals is not None and matching != self.MATCH_DECIMALS:
            stray.append((f"Decimals ({decimals})", self.MATCH_DECIMALS))
        if tolerance and matching != self.MATCH_TOLERANCE:
            stray.append((f"Tolerance ({tolerance:g})", self.MATCH_TOLERANCE))
        if stray:
            what = " and ".join(text for text, _ in stray)
            choose = " or ".join(f"'{names[m]}' (MATCHING={m})" for _, m in stray)
            raise QgsProcessingException(
                f"{what} given, but end points match '{names[matching]}': choose {choose}, "
                f"or leave {'them' if len(stray) > 1 else 'it'} out.")
        if matching == self.MATCH_DECIMALS:
            return {"decimals": self.DEFAULT_DECIMALS if decimals is None else decimals}
        if matching == self.MATCH_TOLERANCE:
            return {"tolerance": tolerance or 0.0}
        return {}

    @staticmethod
    def check_options(polyjoin, options):
        """The options by the module's own rules, on an empty dataset, before
        anything is read."""
        empty = polyjoin._core.dataset(np.empty((0, 2)), offsets=np.zeros(1, np.int64))
        try:
            polyjoin._core.run_join(empty, **options)
        except (ValueError, TypeError) as error:
            raise QgsProcessingException(str(error))

    def grouping_fields(self, parameters, context, fields, keep):
        """The field indices grouped by, and with ``keep`` the others carried."""
        group_fields = []
        for name in self.parameterAsFields(parameters, self.GROUP_BY, context):
            index = fields.lookupField(name)
            if index < 0:
                raise QgsProcessingException(
                    f"No field '{name}' in the input; its fields are {', '.join(fields.names())}.")
            if index not in group_fields:
                group_fields.append(index)
        # A GDAL layer's FID column is no attribute of the features (the tool
        # and the output's own FID see it so); it is kept only when grouped by.
        value_fields = [i for i in range(fields.count())
                        if keep and i not in group_fields and i not in self._fid_fields]
        return group_fields, value_fields

    def writable_destination(self, parameters, name, context):
        """The Destination of the sink parameter ``name``, refused where its
        file cannot be written (before the reading, which may take a while)."""
        destination = writing.destination_of(parameters.get(name), context,
                                             self.parameterDefinition(name).description())
        why = writing.unwritable(destination)
        if why:
            raise QgsProcessingException(f"The output {destination.path} cannot be written: {why}.")
        return destination

    def read(self, source, group_fields, value_fields, feedback, skip):
        feedback.setProgressText(_tr("Reading"))
        try:
            table = None
            if self._gdal_layer is not None:
                table = reading.read_with_gdal(self._gdal_layer, group_fields, value_fields,
                                               feedback, skip=skip)
            how = "GDAL's Arrow stream"
            if table is None:
                how = "QGIS's feature iterator"
                table = reading.read_with_qgis(source, group_fields, value_fields, feedback,
                                               by_id=self._by_id, skip=skip)
            feedback.pushInfo(f"Read {count(len(table.fids), 'feature')} through {how}.")
        except NotLinesError as error:
            raise QgsProcessingException(
                f"{error}. {self.PURPOSE[0].upper()}{self.PURPOSE[1:]} takes lines only: extract "
                "the line features first (for example with Extract by expression and "
                "geometry_type(@geometry) = 'Line'), or let it skip them.")
        except ValueError as error:
            raise QgsProcessingException(f"The input cannot be read: {error}.")
        if table.lines.skipped:
            feedback.pushWarning(
                f"Skipped what is not a line: {what_was_skipped(table.lines.skipped)}.")
        return table

    def read_dataset(self, polyjoin, source, fields, group_fields, value_fields, feedback, skip):
        """The layer's segments read (see read) and made a polyjoin Dataset of the
        wanted fields in the layer's CRS: (table, dataset, segment count), or
        None when cancelled. An input without segments is refused."""
        try:
            table = self.read(source, group_fields, value_fields, feedback, skip=skip)
        except reading.Cancelled:
            return None
        segment_count = int(table.lines.segments_per_part().sum())
        if segment_count == 0:
            features = len(table.fids)
            raise QgsProcessingException(
                f"The input has no line segments {self.NO_SEGMENTS_PURPOSE}: "
                + (f"none of its {count(features, 'feature')} has a line of two or more "
                   "vertices." if features else "it has no features."))
        crs = source.sourceCrs()
        try:
            dataset = reading.dataset_of(
                polyjoin, table, fields, group_fields + value_fields,
                crs_code=crs.authid() if crs.isValid() else "",
                crs_wkt=crs.toWkt(QgsCoordinateReferenceSystem.WKT2_2019) if crs.isValid() else "")
        except (ValueError, TypeError) as error:
            raise QgsProcessingException(str(error))
        return table, dataset, segment_count

    def sink_items(self, features, fields, wanted, feedback, progress):
        """The QGIS fields, geometry type and features of OutputFeatures,
        made whole before any sink is (so that a cancelled run leaves
        nothing). ``progress`` is the (first, last) percent they take."""
        out_fields = QgsFields()
        for i in wanted:
            out_fields.append(QgsField(fields.at(i)))
        for name, kind, subtype in features.fields[len(wanted):]:
            out_fields.append(QgsField(name, QVariant.Bool if subtype == "boolean"
                                       else QVariant.String))
        if features.polygons:
            out_type = QgsWkbTypes.MultiPolygon if features.multi else QgsWkbTypes.Polygon
        else:
            out_type = QgsWkbTypes.MultiLineString if features.multi else QgsWkbTypes.LineString
        if features.has_z:
            out_type = QgsWkbTypes.addZ(out_type)
        if features.has_m:
            out_type = QgsWkbTypes.addM(out_type)

        total = len(features)
        rows = reading.qgis_values(out_fields, features.rows)
        records = features.records
        items = []
        append = items.append
        with_attributes = out_fields.count() > 0
        first, last = progress
        step = 4096
        # Three new objects a feature, none of them in a cycle: the collector's
        # passes over the growing list would cost a fifth of the loop.
        collecting = gc.isenabled()
        gc.disable()
        try:
            for begin in range(0, total, step):
                if feedback.isCanceled():
                    raise reading.Cancelled()
                feedback.setProgress(first + (last - first) * begin / total)
                for i in range(begin, min(begin + step, total)):
                    geometry = QgsGeometry()
                    geometry.fromWkb(records[i])
                    feature = QgsFeature()  # the sink knows the fields; a copy per feature costs
                    feature.setGeometry(geometry)
                    if with_attributes:
                        feature.setAttributes(rows[i])
                    append(feature)
        finally:
            if collecting:
                gc.enable()
        # Cancel pressed while the last batch was made.
        if feedback.isCanceled():
            raise reading.Cancelled()
        return out_fields, out_type, items

    def fill_sink(self, name, made, source, parameters, context, feedback, progress):
        """QGIS's sink ``name`` with the items of sink_items; returns its id."""
        out_fields, out_type, items = made
        sink, dest_id = self.parameterAsSink(parameters, name, context, out_fields, out_type,
                                             source.sourceCrs())
        if sink is None:
            raise QgsProcessingException(self.invalidSinkError(parameters, name))
        first, last = progress
        total = len(items)
        step = 8192
        for begin in range(0, total, step):
            if not sink.addFeatures(items[begin:begin + step], QgsFeatureSink.FastInsert):
                raise QgsProcessingException(f"The output cannot be written: {sink.lastError()}")
            feedback.setProgress(first + (last - first) * min(begin + step, total) / total)
        return dest_id
