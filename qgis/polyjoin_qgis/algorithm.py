"""The Processing algorithm "Join segments into polylines"."""

from __future__ import annotations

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
    QgsProcessingContext,
    QgsProcessingException,
    QgsProcessingFeatureSourceDefinition,
    QgsProcessingOutputNumber,
    QgsProcessingParameterBoolean,
    QgsProcessingParameterDistance,
    QgsProcessingParameterEnum,
    QgsProcessingParameterFeatureSink,
    QgsProcessingParameterFeatureSource,
    QgsProcessingParameterField,
    QgsProcessingParameterNumber,
    QgsProcessingUtils,
    QgsVectorLayer,
    QgsWkbTypes,
)
from qgis.PyQt.QtCore import QCoreApplication, QUrl, QVariant
from qgis.PyQt.QtGui import QIcon

from . import polylines, reading, writing
from .segments import NotLinesError, what_was_skipped

ICON = os.path.join(os.path.dirname(__file__), "icon.svg")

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


def _polyjoin():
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


def _count(number, noun):
    """"1 polyline", "2 polylines"."""
    return f"{number} {noun}" + ("" if number == 1 else "s")


def _tr(text):
    return QCoreApplication.translate("JoinSegmentsAlgorithm", text)


# Plain text, a paragraph a line: qgis_process prints it as it is, and the
# dialog sets each line as a paragraph of its own.
HELP = [
    "Joins the straight segments of a line layer into polylines: segments whose end points "
    "match grow into one polyline, each from the earliest unused segment (in the layer's "
    "order), always taking next the earliest unused segment that touches one of its two open "
    "ends, turned round where needed. Every two consecutive vertices of a feature's lines are "
    "a segment.",
    "Matching: exactly (x and y equal; every output vertex is an input vertex unchanged), "
    "rounded to decimals (x and y agree rounded to that many decimals, ties to even; the "
    "output has the rounded values; 2 decimals unless given), or within a tolerance (end "
    "points at most that distance apart, in layer units, are one point, chains of such "
    "points too; the point keeps the coordinates of its earliest end). Giving decimals or a "
    "tolerance chooses that matching when none is chosen; either given with another "
    "matching is refused.",
    "Directed: never turn a segment round. Split at junctions: never grow a polyline through "
    "a point where three or more segment ends meet.",
    "Group by: segments join only with segments of features with equal values in these "
    "fields (NULL equal to NULL and to NaN, -0.0 to 0.0; an empty text is a value apart from "
    "NULL); each polyline carries the values. Keep the first feature's attributes: each "
    "polyline also gets the other fields of the first feature (in layer order) among its "
    "segments'. One multi-line per group: each group becomes one MultiLineString of its "
    "polylines, with the values of its first polyline (all lines are one group without "
    "group fields).",
    "Provenance: the fields fids (the ids of the polyline's features) and segments (its "
    "segments' positions in the input, head to tail), as comma-separated text. Closed "
    "field: closed, true where a polyline ends where it starts. Where the output carries "
    "an input field of such a name, these get an underscore appended, as the command-line "
    "tool's do.",
    "What is not a line (points, polygons, the points of a collection) is skipped and "
    "counted in the log, as the command-line tool skips it, unless skipping is turned off: "
    "then it is refused with a message. Point and polygon layers and an input without "
    "segments are refused.",
    "The output has the layer's CRS, Z and M: each vertex takes the Z and M of the input "
    "end that gave its point. A GeoPackage, Shapefile, FlatGeobuf or GeoJSON file is "
    "written whole by polyjoin itself (a GeoJSON file as the command-line tool writes it) "
    "and then handed to QGIS; other outputs go through QGIS. The results count the "
    "polylines and the closed ones. It gives the same polylines as the command-line tool "
    "polyjoin with the same options.",
]

HELP_FILE = os.path.join(os.path.dirname(__file__), "help.html")


class JoinSegmentsAlgorithm(QgsProcessingAlgorithm):
    INPUT = "INPUT"
    MATCHING = "MATCHING"
    DECIMALS = "DECIMALS"
    TOLERANCE = "TOLERANCE"
    DIRECTED = "DIRECTED"
    SPLIT_AT_JUNCTIONS = "SPLIT_AT_JUNCTIONS"
    GROUP_BY = "GROUP_BY"
    KEEP_FIRST = "KEEP_FIRST"
    COLLECT = "COLLECT"
    PROVENANCE = "PROVENANCE"
    CLOSED_FIELD = "CLOSED_FIELD"
    SKIP_NON_LINES = "SKIP_NON_LINES"
    OUTPUT = "OUTPUT"
    POLYLINES = "POLYLINES"
    CLOSED = "CLOSED"

    MATCH_EXACT, MATCH_DECIMALS, MATCH_TOLERANCE = range(3)
    DEFAULT_DECIMALS = 2

    def createInstance(self):
        return JoinSegmentsAlgorithm()

    def name(self):
        return "joinsegments"

    def displayName(self):
        return _tr("Join segments into polylines")

    def group(self):
        return _tr("Vector geometry")

    def groupId(self):
        return "vectorgeometry"

    def tags(self):
        return _tr("join,merge,segments,lines,polylines,dissolve,linemerge,chain,snap").split(",")

    def shortHelpString(self):
        return "\n".join(_tr(paragraph) for paragraph in HELP)

    def helpUrl(self):
        return QUrl.fromLocalFile(HELP_FILE).toString()

    def icon(self):
        return QIcon(ICON)

    def canExecute(self):
        module, message = _polyjoin()
        return (module is not None, message or "")

    def initAlgorithm(self, config=None):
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
        self.addParameter(QgsProcessingParameterBoolean(
            self.DIRECTED, _tr("Directed (never turn a segment round)"), defaultValue=False))
        self.addParameter(QgsProcessingParameterBoolean(
            self.SPLIT_AT_JUNCTIONS, _tr("Split at junctions"), defaultValue=False))
        self.addParameter(QgsProcessingParameterField(
            self.GROUP_BY, _tr("Group by fields"), parentLayerParameterName=self.INPUT,
            allowMultiple=True, optional=True))
        self.addParameter(QgsProcessingParameterBoolean(
            self.KEEP_FIRST, _tr("Keep the first feature's attributes"), defaultValue=False))
        self.addParameter(QgsProcessingParameterBoolean(
            self.COLLECT, _tr("One multi-line per group"), defaultValue=False))
        self.addParameter(QgsProcessingParameterBoolean(
            self.PROVENANCE, _tr("Add provenance fields (fids, segments)"), defaultValue=False))
        self.addParameter(QgsProcessingParameterBoolean(
            self.CLOSED_FIELD, _tr("Add a closed field"), defaultValue=False))
        self.addParameter(QgsProcessingParameterBoolean(
            self.SKIP_NON_LINES, _tr("Skip features that are not lines (else refuse them)"),
            defaultValue=True))
        self.addParameter(QgsProcessingParameterFeatureSink(
            self.OUTPUT, _tr("Polylines"), QgsProcessing.TypeVectorLine))
        self.addOutput(QgsProcessingOutputNumber(self.POLYLINES, _tr("Number of polylines")))
        self.addOutput(QgsProcessingOutputNumber(self.CLOSED, _tr("Number of closed polylines")))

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

    def _matching(self, parameters, context):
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

    def processAlgorithm(self, parameters, context, feedback):
        polyjoin, message = _polyjoin()
        if polyjoin is None:
            raise QgsProcessingException(message)
        source = self.parameterAsSource(parameters, self.INPUT, context)
        if source is None:
            raise QgsProcessingException(self.invalidSourceError(parameters, self.INPUT))
        kind = QgsWkbTypes.geometryType(source.wkbType())
        refused = {QgsWkbTypes.PointGeometry: "a point layer",
                   QgsWkbTypes.PolygonGeometry: "a polygon layer",
                   QgsWkbTypes.NullGeometry: "a table without geometries"}
        if kind in refused:
            raise QgsProcessingException(
                f"The input layer is {refused[kind]}; joining segments needs a line layer.")

        def flag(name):
            return self.parameterAsBoolean(parameters, name, context)

        options = dict(self._matching(parameters, context), directed=flag(self.DIRECTED),
                       split_at_junctions=flag(self.SPLIT_AT_JUNCTIONS))
        keep, provenance, collect = flag(self.KEEP_FIRST), flag(self.PROVENANCE), flag(self.COLLECT)
        closed_field = flag(self.CLOSED_FIELD)
        if collect and closed_field:
            raise QgsProcessingException(
                "A closed field tells a polyline's ends; a multi-line per group has several "
                "polylines: choose one of the two.")
        self._check_options(polyjoin, dict(options, keep="first" if keep else None,
                                           provenance=provenance, collect=collect))

        fields = source.fields()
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

        destination = writing.destination_of(parameters.get(self.OUTPUT), context,
                                             self.parameterDefinition(self.OUTPUT).description())
        # Before the reading and joining, which may take a while.
        why = writing.unwritable(destination)
        if why:
            raise QgsProcessingException(f"The output {destination.path} cannot be written: {why}.")

        try:
            table = self._read(source, group_fields, value_fields, feedback,
                               skip=flag(self.SKIP_NON_LINES))
        except reading.Cancelled:
            return {}
        segment_count = int(table.lines.segments_per_part().sum())
        if segment_count == 0:
            features = len(table.fids)
            raise QgsProcessingException(
                "The input has no line segments to join: "
                + (f"none of its {_count(features, 'feature')} has a line of two or more "
                   "vertices." if features else "it has no features."))

        feedback.setProgressText(_tr("Joining"))
        wanted = group_fields + value_fields
        crs = source.sourceCrs()
        try:
            dataset = reading.dataset_of(
                polyjoin, table, fields, wanted, crs_code=crs.authid() if crs.isValid() else "",
                crs_wkt=crs.toWkt(QgsCoordinateReferenceSystem.WKT2_2019) if crs.isValid() else "")
            result = polyjoin.join(dataset, group_by=[fields.at(i).name() for i in group_fields],
                                   keep="first" if keep else None, provenance=provenance,
                                   collect=collect, **options)
        except (ValueError, TypeError) as error:
            raise QgsProcessingException(str(error))
        del dataset
        if feedback.isCanceled():
            return {}
        feedback.setProgress(60)

        has_z = QgsWkbTypes.hasZ(source.wkbType()) or table.lines.z is not None
        has_m = QgsWkbTypes.hasM(source.wkbType()) or table.lines.m is not None
        try:
            dest_id = self._write(polyjoin, result, fields, wanted, destination,
                                  dict(provenance=provenance, closed_field=closed_field,
                                       has_z=has_z, has_m=has_m),
                                  source, parameters, context, feedback)
        except reading.Cancelled:
            return {}
        closed = int(np.count_nonzero(result.closed))
        groups = "" if result.collections is None else \
            f" in {_count(len(result.collections) - 1, 'multi-line')}"
        feedback.pushInfo(f"{_count(segment_count, 'segment')} of "
                          f"{_count(len(table.fids), 'feature')} joined into "
                          f"{_count(len(result), 'polyline')}{groups}, {closed} of them closed.")
        return {self.OUTPUT: dest_id, self.POLYLINES: len(result), self.CLOSED: closed}

    @staticmethod
    def _check_options(polyjoin, options):
        """The options by the module's own rules, on an empty dataset, before
        anything is read."""
        empty = polyjoin._core.dataset(np.empty((0, 2)), offsets=np.zeros(1, np.int64))
        try:
            polyjoin.join(empty, **options)
        except (ValueError, TypeError) as error:
            raise QgsProcessingException(str(error))

    def _write(self, polyjoin, result, fields, wanted, destination, shape, source,
               parameters, context, feedback):
        """Writes the polylines to the destination; returns the output's id."""
        feedback.setProgressText(_tr("Writing"))
        fmt = destination.format

        def check(done=0):
            if feedback.isCanceled():
                raise reading.Cancelled()
            if len(result):
                feedback.setProgress(60 + 40 * done / len(result))

        # The tool's GeoJSON has its closed member in any case; its other
        # formats have no closed field.
        by_module = writing.module_writer(polyjoin, fmt)
        if shape["closed_field"] and fmt != "geojson":
            by_module = None
        if fmt == "shp":
            try:
                polylines.check_text_widths(
                    *polylines.output_rows(result, shape["provenance"], shape["closed_field"]),
                    polylines.SHAPEFILE_TEXT_LIMIT)
            except ValueError as error:
                raise QgsProcessingException(f"{error}.")
        features = None if by_module else polylines.output_features(result, **shape)
        if fmt is None:
            return self._write_to_sink(features, fields, wanted, source, parameters, context,
                                       feedback)
        check()
        feedback.pushInfo(f"Writing {destination.path} with "
                          + ("polyjoin's writer." if by_module else "GDAL's Python bindings."))
        try:
            if by_module:
                scratch = by_module(result, destination)
            else:
                crs = source.sourceCrs()
                scratch = writing.write_with_gdal(
                    features, crs.toWkt(QgsCoordinateReferenceSystem.WKT2_2019)
                    if crs.isValid() else "", destination, check)
        except (ValueError, RuntimeError, OSError) as error:
            raise QgsProcessingException(
                f"The output {destination.path} cannot be written: {error}.")
        # Cancel pressed while the file was written: it never takes the name.
        feedback.setProgress(95)
        if feedback.isCanceled():
            writing.discard(scratch)
            raise reading.Cancelled()
        writing.finish(scratch, destination.path)
        feedback.setProgress(100)
        if destination.project is not None:
            context.addLayerToLoadOnCompletion(destination.path, QgsProcessingContext.LayerDetails(
                destination.name, destination.project, self.OUTPUT))
        return destination.path

    def _write_to_sink(self, features, fields, wanted, source, parameters, context, feedback):
        """QGIS's sink, feature by feature: made only once every feature is,
        so that a cancelled run leaves nothing."""
        out_fields = QgsFields()
        for i in wanted:
            out_fields.append(QgsField(fields.at(i)))
        for name, kind, subtype in features.fields[len(wanted):]:
            out_fields.append(QgsField(name, QVariant.Bool if subtype == "boolean"
                                       else QVariant.String))
        out_type = QgsWkbTypes.MultiLineString if features.multi else QgsWkbTypes.LineString
        if features.has_z:
            out_type = QgsWkbTypes.addZ(out_type)
        if features.has_m:
            out_type = QgsWkbTypes.addM(out_type)

        count = len(features)
        rows = reading.qgis_values(out_fields, features.rows)
        records = features.records
        items = []
        append = items.append
        with_attributes = out_fields.count() > 0
        step = 4096
        for begin in range(0, count, step):
            if feedback.isCanceled():
                raise reading.Cancelled()
            feedback.setProgress(60 + 30 * begin / count)
            for i in range(begin, min(begin + step, count)):
                geometry = QgsGeometry()
                geometry.fromWkb(records[i])
                feature = QgsFeature()  # the sink knows the fields; a copy per feature costs
                feature.setGeometry(geometry)
                if with_attributes:
                    feature.setAttributes(rows[i])
                append(feature)
        # Cancel pressed while the last batch was made.
        if feedback.isCanceled():
            raise reading.Cancelled()

        sink, dest_id = self.parameterAsSink(parameters, self.OUTPUT, context, out_fields,
                                             out_type, source.sourceCrs())
        if sink is None:
            raise QgsProcessingException(self.invalidSinkError(parameters, self.OUTPUT))
        step = 8192
        for begin in range(0, count, step):
            if not sink.addFeatures(items[begin:begin + step], QgsFeatureSink.FastInsert):
                raise QgsProcessingException(f"The output cannot be written: {sink.lastError()}")
            feedback.setProgress(90 + 10 * min(begin + step, count) / count)
        return dest_id

    def _read(self, source, group_fields, value_fields, feedback, skip):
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
            feedback.pushInfo(f"Read {_count(len(table.fids), 'feature')} through {how}.")
        except NotLinesError as error:
            raise QgsProcessingException(
                f"{error}. Joining segments takes lines only: extract the line features first "
                "(for example with Extract by expression and geometry_type(@geometry) = 'Line'), "
                "or let it skip them.")
        except ValueError as error:
            raise QgsProcessingException(f"The input cannot be read: {error}.")
        if table.lines.skipped:
            feedback.pushWarning(
                f"Skipped what is not a line: {what_was_skipped(table.lines.skipped)}.")
        return table
