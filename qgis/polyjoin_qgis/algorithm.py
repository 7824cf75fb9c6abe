"""The Processing algorithm "Join segments into polylines"."""

from __future__ import annotations

import numpy as np
from qgis.core import (
    QgsCoordinateReferenceSystem,
    QgsProcessing,
    QgsProcessingContext,
    QgsProcessingException,
    QgsProcessingOutputNumber,
    QgsProcessingParameterBoolean,
    QgsProcessingParameterFeatureSink,
    QgsWkbTypes,
)
from qgis.PyQt.QtCore import QCoreApplication

from . import polylines, reading, writing
from .layer_algorithm import ICON, SegmentLayerAlgorithm, count as _count

__all__ = ["ICON", "JoinSegmentsAlgorithm"]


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

class JoinSegmentsAlgorithm(SegmentLayerAlgorithm):
    DIRECTED = "DIRECTED"
    SPLIT_AT_JUNCTIONS = "SPLIT_AT_JUNCTIONS"
    PROVENANCE = "PROVENANCE"
    CLOSED_FIELD = "CLOSED_FIELD"
    POLYLINES = "POLYLINES"
    CLOSED = "CLOSED"

    def createInstance(self):
        return JoinSegmentsAlgorithm()

    def name(self):
        return "joinsegments"

    def displayName(self):
        return _tr("Join segments into polylines")

    def tags(self):
        return _tr("join,merge,segments,lines,polylines,dissolve,linemerge,chain,snap").split(",")

    def shortHelpString(self):
        return "\n".join(_tr(paragraph) for paragraph in HELP)

    def initAlgorithm(self, config=None):
        self.add_input_and_matching()
        self.addParameter(QgsProcessingParameterBoolean(
            self.DIRECTED, _tr("Directed (never turn a segment round)"), defaultValue=False))
        self.addParameter(QgsProcessingParameterBoolean(
            self.SPLIT_AT_JUNCTIONS, _tr("Split at junctions"), defaultValue=False))
        self.add_grouping(_tr("One multi-line per group"))
        self.addParameter(QgsProcessingParameterBoolean(
            self.PROVENANCE, _tr("Add provenance fields (fids, segments)"), defaultValue=False))
        self.addParameter(QgsProcessingParameterBoolean(
            self.CLOSED_FIELD, _tr("Add a closed field"), defaultValue=False))
        self.add_skip()
        self.addParameter(QgsProcessingParameterFeatureSink(
            self.OUTPUT, _tr("Polylines"), QgsProcessing.TypeVectorLine))
        self.addOutput(QgsProcessingOutputNumber(self.POLYLINES, _tr("Number of polylines")))
        self.addOutput(QgsProcessingOutputNumber(self.CLOSED, _tr("Number of closed polylines")))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802 (QGIS's name)
        polyjoin = self.module_or_refuse()
        source = self.line_source(parameters, context)

        def flag(name):
            return self.parameterAsBoolean(parameters, name, context)

        options = dict(self.matching(parameters, context), directed=flag(self.DIRECTED),
                       split_at_junctions=flag(self.SPLIT_AT_JUNCTIONS))
        keep, provenance, collect = flag(self.KEEP_FIRST), flag(self.PROVENANCE), flag(self.COLLECT)
        closed_field = flag(self.CLOSED_FIELD)
        if collect and closed_field:
            raise QgsProcessingException(
                "A closed field tells a polyline's ends; a multi-line per group has several "
                "polylines: choose one of the two.")
        self.check_options(polyjoin, dict(options, keep="first" if keep else None,
                                           provenance=provenance, collect=collect))

        fields = source.fields()
        group_fields, value_fields = self.grouping_fields(parameters, context, fields, keep)
        destination = self.writable_destination(parameters, self.OUTPUT, context)

        read = self.read_dataset(polyjoin, source, fields, group_fields, value_fields, feedback,
                                 skip=flag(self.SKIP_NON_LINES))
        if read is None:
            return {}
        table, dataset, segment_count = read
        del read  # the dataset is let go once joined
        feedback.setProgressText(_tr("Joining"))
        wanted = group_fields + value_fields
        try:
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
        made = self.sink_items(features, fields, wanted, feedback, (60, 90))
        return self.fill_sink(self.OUTPUT, made, source, parameters, context, feedback, (90, 100))
