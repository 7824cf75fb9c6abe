"""The Processing algorithm "Join segments into polylines"."""

from __future__ import annotations

import os
import sys

import numpy as np
from qgis.core import (
    QgsFeature,
    QgsFeatureSink,
    QgsField,
    QgsFields,
    QgsGeometry,
    QgsProcessing,
    QgsProcessingAlgorithm,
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
from qgis.PyQt.QtCore import QCoreApplication, QVariant
from qgis.PyQt.QtGui import QIcon

from . import reading
from .segments import NotLinesError

ICON = os.path.join(os.path.dirname(__file__), "icon.svg")

MISSING_MODULE = (
    "polyjoin's Python module is not installed for QGIS's Python {version}. "
    "Install it from polyjoin's sources with\n"
    "  {python} -m pip install --break-system-packages --no-build-isolation .\n"
    "(which needs Debian's cmake, g++, pybind11-dev, python3-dev and python3-numpy, as "
    "'tools/install-deps python' installs them), or point PYTHONPATH at a build's "
    "python folder before starting QGIS.")


def _polyjoin():
    """The polyjoin module, or None and the message that says how to get it."""
    try:
        import polyjoin
        return polyjoin, None
    except ImportError:
        # QGIS's sys.executable is QGIS itself; the interpreter sits under its prefix.
        version = ".".join(str(v) for v in sys.version_info[:2])
        python = os.path.join(sys.base_prefix, "bin", f"python{version}")
        return None, MISSING_MODULE.format(version=version, python=python)


SHAPEFILE_TEXT_LIMIT = 254


def _with_values(lines):
    """The vertices for the joining: x and y, and where some ends lack both Z
    and M (2-D lines meeting 3-D ones in a layer of type Geometry), a third
    column that is NaN just there, from which the module takes, as the tool
    does, the Z and M of the earliest end at a point that has them."""
    z, m = lines.z, lines.m
    value = z if m is None else m if z is None else np.where(np.isnan(z), m, z)
    if value is None or not np.isnan(value).any():
        return lines.xy
    return np.column_stack([lines.xy, value])


def _check_text_widths(rows, fields, limit):
    for line, row in enumerate(rows):
        for index, value in enumerate(row):
            if isinstance(value, str) and len(value) * 4 > limit:  # cheap bound first
                size = len(value.encode("utf-8"))
                if size > limit:
                    raise QgsProcessingException(
                        f"Field {fields.at(index).name()} of polyline {line} needs {size} bytes; "
                        f"a Shapefile holds {limit} (write a GeoPackage instead).")


def _tr(text):
    return QCoreApplication.translate("JoinSegmentsAlgorithm", text)


HELP = """<p>Joins the straight segments of a line layer into polylines: segments whose
end points match grow into one polyline, each from the earliest unused segment
(in the layer's order), always taking next the earliest unused segment that
touches one of its two open ends, turned round where needed. Every two
consecutive vertices of a feature's lines are a segment.</p>
<p><b>Matching</b>: <i>exactly</i> (x and y equal; every output vertex is an
input vertex unchanged), <i>rounded to decimals</i> (x and y agree rounded to
that many decimals, ties to even; the output has the rounded values), or
<i>within a tolerance</i> (end points at most that distance apart, in layer
units, are one point, chains of such points too; the point keeps the
coordinates of its earliest end).</p>
<p><b>Directed</b>: never turn a segment round. <b>Split at junctions</b>:
never grow a polyline through a point where three or more segment ends
meet.</p>
<p><b>Group by</b>: segments join only with segments of features with equal
values in these fields (NULL equal to NULL); each polyline carries the
values. <b>Keep the first feature's attributes</b>: each polyline also gets
the other fields of the first feature (in layer order) among its segments'.
<b>Provenance</b>: the fields <i>fids</i> (the ids of the polyline's
features) and <i>segments</i> (its segments' positions in the input, head to
tail), as comma-separated text.</p>
<p>The output has the layer's CRS, Z and M: each vertex takes the Z and M of
the input end that gave its point. Points, polygons and an empty input are
refused with a message. The results count the polylines and the closed ones.
It gives the same polylines as the command-line tool <tt>polyjoin</tt> with
the same options.</p>"""


class JoinSegmentsAlgorithm(QgsProcessingAlgorithm):
    INPUT = "INPUT"
    MATCHING = "MATCHING"
    DECIMALS = "DECIMALS"
    TOLERANCE = "TOLERANCE"
    DIRECTED = "DIRECTED"
    SPLIT_AT_JUNCTIONS = "SPLIT_AT_JUNCTIONS"
    GROUP_BY = "GROUP_BY"
    KEEP_FIRST = "KEEP_FIRST"
    PROVENANCE = "PROVENANCE"
    OUTPUT = "OUTPUT"
    POLYLINES = "POLYLINES"
    CLOSED = "CLOSED"

    MATCH_EXACT, MATCH_DECIMALS, MATCH_TOLERANCE = range(3)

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
        # QGIS shows every line break of the help as one; the text flows.
        return _tr(" ".join(HELP.split()))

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
        self.addParameter(QgsProcessingParameterNumber(
            self.DECIMALS, _tr("Decimals (when rounded)"), QgsProcessingParameterNumber.Integer,
            defaultValue=2, minValue=0, maxValue=15))
        self.addParameter(QgsProcessingParameterDistance(
            self.TOLERANCE, _tr("Tolerance (when within a tolerance)"), defaultValue=0.0,
            parentParameterName=self.INPUT, minValue=0.0))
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
            self.PROVENANCE, _tr("Add provenance fields (fids, segments)"), defaultValue=False))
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

        matching = self.parameterAsEnum(parameters, self.MATCHING, context)
        options = dict(directed=flag(self.DIRECTED),
                       split_at_junctions=flag(self.SPLIT_AT_JUNCTIONS))
        if matching == self.MATCH_DECIMALS:
            options["decimals"] = self.parameterAsInt(parameters, self.DECIMALS, context)
        elif matching == self.MATCH_TOLERANCE:
            options["tolerance"] = self.parameterAsDouble(parameters, self.TOLERANCE, context)
        keep, provenance = flag(self.KEEP_FIRST), flag(self.PROVENANCE)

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

        try:
            table = self._read(source, group_fields, value_fields, feedback)
        except reading.Cancelled:
            return {}
        segment_count = int(table.lines.segments_per_part().sum())
        if segment_count == 0:
            features = len(table.fids)
            raise QgsProcessingException(
                "The input has no line segments to join: "
                + (f"none of its {features} features has a line of two or more vertices."
                   if features else "it has no features."))

        feedback.setProgressText(_tr("Joining"))
        groups = None if table.groups is None else table.groups[table.lines.segment_features()]
        try:
            result = polyjoin.join((_with_values(table.lines), table.lines.offsets),
                                   groups=groups, provenance=keep or provenance, **options)
        except (ValueError, TypeError) as error:
            raise QgsProcessingException(str(error))
        if feedback.isCanceled():
            return {}
        feedback.setProgress(60)

        out_fields = QgsFields()
        for i in group_fields + value_fields:
            out_fields.append(QgsField(fields.at(i)))
        if provenance:
            out_fields.append(QgsField("fids", QVariant.String))
            out_fields.append(QgsField("segments", QVariant.String))
        has_z = QgsWkbTypes.hasZ(source.wkbType()) or table.lines.z is not None
        has_m = QgsWkbTypes.hasM(source.wkbType()) or table.lines.m is not None
        out_type = QgsWkbTypes.LineString
        if has_z:
            out_type = QgsWkbTypes.addZ(out_type)
        if has_m:
            out_type = QgsWkbTypes.addM(out_type)

        try:
            features = self._features(table, result, out_fields, group_fields + value_fields,
                                      keep, provenance, has_z, has_m, feedback,
                                      self._text_limit(parameters, context))
        except reading.Cancelled:
            return {}

        # The sink is made only now, so that a cancelled run leaves nothing.
        feedback.setProgressText(_tr("Writing"))
        sink, dest_id = self.parameterAsSink(parameters, self.OUTPUT, context, out_fields,
                                             out_type, source.sourceCrs())
        if sink is None:
            raise QgsProcessingException(self.invalidSinkError(parameters, self.OUTPUT))
        step = 8192
        for begin in range(0, len(features), step):
            if not sink.addFeatures(features[begin:begin + step], QgsFeatureSink.FastInsert):
                raise QgsProcessingException(f"The output cannot be written: {sink.lastError()}")
            feedback.setProgress(90 + 10 * min(begin + step, len(features)) / len(features))
        closed = int(np.count_nonzero(result.closed))
        feedback.pushInfo(f"{segment_count} segments of {len(table.fids)} features joined into "
                          f"{len(result)} polylines, {closed} of them closed.")
        return {self.OUTPUT: dest_id, self.POLYLINES: len(result), self.CLOSED: closed}

    def _text_limit(self, parameters, context):
        """The bytes a text value may have in the output: a Shapefile's dBASE
        fields hold 254, and QGIS's writer would cut longer ones short."""
        destination = self.parameterAsOutputLayer(parameters, self.OUTPUT, context) or ""
        path = destination.split("|")[0].lower()
        return SHAPEFILE_TEXT_LIMIT if path.endswith((".shp", ".dbf")) else None

    def _read(self, source, group_fields, value_fields, feedback):
        feedback.setProgressText(_tr("Reading"))
        try:
            table = None
            if self._gdal_layer is not None:
                table = reading.read_with_gdal(self._gdal_layer, group_fields, value_fields,
                                               feedback)
            how = "GDAL's Arrow stream"
            if table is None:
                how = "QGIS's feature iterator"
                table = reading.read_with_qgis(source, group_fields, value_fields, feedback,
                                               by_id=self._by_id)
            feedback.pushInfo(f"Read {len(table.fids)} features through {how}.")
        except NotLinesError as error:
            raise QgsProcessingException(
                f"{error}. Joining segments takes lines only: extract the line features first "
                "(for example with Extract by expression and geometry_type(@geometry) = 'Line').")
        except ValueError as error:
            raise QgsProcessingException(f"The input cannot be read: {error}.")
        return table

    @staticmethod
    def _features(table, result, out_fields, fields, keep, provenance, has_z, has_m, feedback,
                  text_limit):
        count = len(result)
        offsets = result.offsets
        segment_feature = table.lines.segment_features()
        if keep:
            # The first feature in layer order among the polyline's segments.
            first = np.minimum.reduceat(result.segments, offsets[:-1] - np.arange(count))
            representative = segment_feature[first]
        else:
            representative = segment_feature[result.sources[offsets[:-1]] // 2]
        rows = table.rows(representative, fields) if fields else [[] for _ in range(count)]
        if provenance:
            for i in range(count):
                items = result.segments[offsets[i] - i:offsets[i + 1] - i - 1]
                fids = dict.fromkeys(table.fids[segment_feature[items]].tolist())
                rows[i] += [",".join(map(str, fids)), ",".join(map(str, items.tolist()))]
        if text_limit is not None:
            _check_text_widths(rows, out_fields, text_limit)

        # Each vertex's Z and M are those of the input end that gave its point.
        width = 2 + has_z + has_m
        coords = np.empty((len(result.coords), width), dtype=np.float64)
        coords[:, :2] = result.coords[:, :2]
        if has_z or has_m:
            ends = table.lines.segment_first_vertices()[result.sources // 2] + result.sources % 2
            column = 2
            for values, wanted in ((table.lines.z, has_z), (table.lines.m, has_m)):
                if wanted:
                    coords[:, column] = np.nan if values is None else values[ends]
                    column += 1
        from polyjoin import _core  # the module is there once a join has run

        # ISO WKB LineStrings, by the same writer as the Python module's.
        records = _core.wkb_line_strings(coords, offsets, has_z=bool(has_z), has_m=bool(has_m))

        features = []
        append = features.append
        with_attributes = bool(fields) or provenance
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
        return features
