"""The Processing algorithm "Polygons from segments"."""

from __future__ import annotations

from qgis.core import (
    QgsCoordinateReferenceSystem,
    QgsProcessing,
    QgsProcessingContext,
    QgsProcessingException,
    QgsProcessingOutputLayerDefinition,
    QgsProcessingOutputNumber,
    QgsProcessingParameterEnum,
    QgsProcessingParameterFeatureSink,
    QgsWkbTypes,
)
from qgis.PyQt.QtCore import QCoreApplication, QUrl, QVariant

from . import reading, writing
from .faces import face_features
from .layer_algorithm import HELP_FILE, SegmentLayerAlgorithm, count


def _tr(text):
    return QCoreApplication.translate("PolygonsFromSegmentsAlgorithm", text)


# Plain text, a paragraph a line (see the join's help).
HELP = [
    "Builds the polygons of the faces that the straight segments of a line layer enclose, "
    "with their holes: every two consecutive vertices of a feature's lines are a segment, and "
    "segments whose end points match meet there. Each polygon is a face of the drawing; a "
    "face inside another is a hole of it and, where segments bound it, a polygon of its own "
    "too. The polygons come in the order of their shells' earliest segments (in the layer's "
    "order).",
    "Matching: exactly (x and y equal), rounded to decimals (x and y agree rounded to that "
    "many decimals; 2 unless given) or within a tolerance (end points at most that distance "
    "apart, in layer units, are one point), as in Join segments into polylines.",
    "Node segments: segments meet only at their end points unless noded. Where ends lie on "
    "interiors splits a segment where another one's end lies on it (a T-junction); where "
    "segments cross too also splits them where they cross, at a new point that is the one "
    "kind of output vertex that is no input point.",
    "Group by: only segments of features with equal values in these fields make polygons "
    "together (NULL equal to NULL and to NaN, -0.0 to 0.0); each polygon carries the values. "
    "Keep the first feature's attributes: each polygon also gets the other fields of the "
    "feature of its shell's earliest segment. One multi-polygon per group: each group becomes "
    "one MultiPolygon of its polygons, with the values of its first polygon.",
    "Lines that bound no face: the dangles (edges that end at a point of no other) and the "
    "cut edges (edges with the same face on both sides), joined into polylines, go to the "
    "second output where it is set; a QGIS layer holds one kind of geometry, so they have a "
    "layer of their own beside the polygons (the command-line tool writes both kinds into one "
    "layer with --keep-lines). The log and the results count the polygons, holes, dangles and "
    "cut edges in any case.",
    "What is not a line is skipped and counted in the log, unless skipping is turned off: then "
    "it is refused. Point and polygon layers and an input without segments are refused.",
    "The output has the layer's CRS, Z and M: each ring vertex takes the Z and M of an input "
    "end at its point. A GeoPackage, Shapefile, FlatGeobuf or GeoJSON file is written whole "
    "by polyjoin itself, as the command-line tool polyjoin --polygons writes it, and then "
    "handed to QGIS (with the lines kept, both files through GDAL's Python bindings); other "
    "outputs go through QGIS. It gives the same polygons as the command-line tool with the "
    "same options.",
]


class PolygonsFromSegmentsAlgorithm(SegmentLayerAlgorithm):
    NODE = "NODE"
    LINES = "LINES"
    POLYGONS = "POLYGONS"
    HOLES = "HOLES"
    DANGLES = "DANGLES"
    CUT_EDGES = "CUT_EDGES"

    NODE_NAMES = ["none", "ends", "crossings"]
    PURPOSE = "building polygons"
    NO_SEGMENTS_PURPOSE = "to build polygons of"

    def createInstance(self):  # noqa: N802 (QGIS's name)
        return PolygonsFromSegmentsAlgorithm()

    def name(self):
        return "polygonsfromsegments"

    def displayName(self):  # noqa: N802
        return _tr("Polygons from segments")

    def tags(self):
        return _tr("polygonize,polygons,faces,rings,holes,segments,lines,node,dangles,"
                   "areas,rooms,parcels").split(",")

    def shortHelpString(self):  # noqa: N802
        return "\n".join(_tr(paragraph) for paragraph in HELP)

    def helpUrl(self):  # noqa: N802
        url = QUrl.fromLocalFile(HELP_FILE)
        url.setFragment("polygons")
        return url.toString()

    def initAlgorithm(self, config=None):  # noqa: N802
        self.add_input_and_matching()
        self.addParameter(QgsProcessingParameterEnum(
            self.NODE, _tr("Node segments"),
            [_tr("No (segments meet at their ends)"), _tr("Where ends lie on interiors"),
             _tr("Where ends lie on interiors and where segments cross")], defaultValue=0))
        self.add_grouping(_tr("One multi-polygon per group"))
        self.add_skip()
        self.addParameter(QgsProcessingParameterFeatureSink(
            self.OUTPUT, _tr("Polygons"), QgsProcessing.TypeVectorPolygon))
        self.addParameter(QgsProcessingParameterFeatureSink(
            self.LINES, _tr("Lines that bound no face (dangles, cut edges)"),
            QgsProcessing.TypeVectorLine, optional=True, createByDefault=False))
        for name, text in ((self.POLYGONS, "Number of polygons"), (self.HOLES, "Number of holes"),
                           (self.DANGLES, "Number of dangles"),
                           (self.CUT_EDGES, "Number of cut edges")):
            self.addOutput(QgsProcessingOutputNumber(name, _tr(text)))

    @staticmethod
    def _asked_for(value):
        """Whether an optional sink's value asks for an output: the dialog and
        qgis_process leave one that is not wanted out, or empty."""
        if isinstance(value, QgsProcessingOutputLayerDefinition):
            value = value.sink.staticValue()
        return not (value is None or value == "" or
                    (isinstance(value, QVariant) and value.isNull()))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        polyjoin = self.module_or_refuse()
        source = self.line_source(parameters, context)

        def flag(name):
            return self.parameterAsBoolean(parameters, name, context)

        node = self.NODE_NAMES[self.parameterAsEnum(parameters, self.NODE, context)]
        options = dict(self.matching(parameters, context), node=node)
        keep, collect = flag(self.KEEP_FIRST), flag(self.COLLECT)
        keep_lines = self._asked_for(parameters.get(self.LINES))
        request = dict(options, polygons=True, keep_lines=keep_lines,
                       keep="first" if keep else None, collect=collect)
        self.check_options(polyjoin, request)

        fields = source.fields()
        group_fields, value_fields = self.grouping_fields(parameters, context, fields, keep)
        destinations = {self.OUTPUT: self.writable_destination(parameters, self.OUTPUT, context)}
        if keep_lines:
            destinations[self.LINES] = self.writable_destination(parameters, self.LINES, context)
            paths = [d.path for d in destinations.values()]
            if paths[0] is not None and paths[0] == paths[1]:
                raise QgsProcessingException(
                    f"The polygons and the lines are both to be written to {paths[0]}: a layer "
                    "holds one kind of geometry here; give the lines a file of their own.")

        read = self.read_dataset(polyjoin, source, fields, group_fields, value_fields, feedback,
                                 skip=flag(self.SKIP_NON_LINES))
        if read is None:
            return {}
        table, dataset, segment_count = read
        del read  # the dataset is let go once joined
        feedback.setProgressText(_tr("Building polygons"))
        wanted = group_fields + value_fields
        try:
            result = polyjoin._core.run_join(
                dataset, group_by=[fields.at(i).name() for i in group_fields], **request)
        except (ValueError, TypeError) as error:
            raise QgsProcessingException(str(error))
        del dataset
        if feedback.isCanceled():
            return {}
        feedback.setProgress(60)

        has_z = QgsWkbTypes.hasZ(source.wkbType()) or table.lines.z is not None
        has_m = QgsWkbTypes.hasM(source.wkbType()) or table.lines.m is not None
        try:
            ids, written = self._write(polyjoin, result, fields, wanted, destinations, has_z, has_m,
                                       source, parameters, context, feedback)
        except reading.Cancelled:
            return {}
        counts = result.polygon_counts
        groups = "" if not collect else f" in {count(written[self.OUTPUT], 'multi-polygon')}"
        kept = ""
        if keep_lines:
            lines = len(result) - int(result.polygon_offsets[-1])
            kept = f", kept as {count(lines, 'line')}"
        feedback.pushInfo(
            f"{count(segment_count, 'segment')} of {count(len(table.fids), 'feature')} made into "
            f"{count(counts['polygons'], 'polygon')} with {count(counts['holes'], 'hole')}"
            f"{groups}; {count(counts['dangles'], 'dangle')} and "
            f"{count(counts['cut_edges'], 'cut edge')} bound no face{kept}.")
        return dict(ids, **{self.POLYGONS: counts["polygons"], self.HOLES: counts["holes"],
                            self.DANGLES: counts["dangles"], self.CUT_EDGES: counts["cut_edges"]})

    def _write(self, polyjoin, result, fields, wanted, destinations, has_z, has_m, source,
               parameters, context, feedback):
        """Writes each output; returns their ids and feature counts. Every
        file is made under a name of its own and every sink's features are
        made before any output takes its place, so that Cancel leaves none."""
        feedback.setProgressText(_tr("Writing"))
        polygon_file = destinations[self.OUTPUT].format
        # The module writes the tool's file, which holds the lines kept too.
        by_module = None if self.LINES in destinations else \
            writing.module_writer(polyjoin, polygon_file)
        features = {}
        if not by_module:
            polygons, lines = face_features(result, has_z, has_m)
            features[self.OUTPUT] = polygons
            if self.LINES in destinations:
                features[self.LINES] = lines

        def check(done=0):
            if feedback.isCanceled():
                raise reading.Cancelled()

        scratches, made, written = {}, {}, {}
        try:
            for name, destination in destinations.items():
                # GeoJSON is the module's alone; beside kept lines QGIS writes it.
                if destination.format is None or \
                        (not by_module and destination.format not in writing.GDAL_DRIVERS):
                    made[name] = self.sink_items(features[name], fields, wanted, feedback,
                                                 (60, 90))
                    written[name] = len(features[name])
                    continue
                check()
                how = "polyjoin's writer" if by_module else "GDAL's Python bindings"
                feedback.pushInfo(f"Writing {destination.path} with {how}.")
                try:
                    if by_module:
                        scratches[name] = by_module(result, destination)
                        collections = result.collections
                        written[name] = result.polygon_counts["polygons"] if collections is None \
                            else len(collections) - 1
                    else:
                        crs = source.sourceCrs()
                        scratches[name] = writing.write_with_gdal(
                            features[name], crs.toWkt(QgsCoordinateReferenceSystem.WKT2_2019)
                            if crs.isValid() else "", destination, check)
                        written[name] = len(features[name])
                except (ValueError, RuntimeError, OSError) as error:
                    raise QgsProcessingException(
                        f"The output {destination.path} cannot be written: {error}.")
            feedback.setProgress(90)
            # Cancel pressed while the last output was made: none takes its place.
            check()
        except BaseException:
            for scratch in scratches.values():
                writing.discard(scratch)
            raise
        ids = {}
        for name, destination in destinations.items():
            if name in scratches:
                writing.finish(scratches[name], destination.path)
                if destination.project is not None:
                    context.addLayerToLoadOnCompletion(
                        destination.path, QgsProcessingContext.LayerDetails(
                            destination.name, destination.project, name))
                ids[name] = destination.path
            else:
                ids[name] = self.fill_sink(name, made[name], source, parameters, context,
                                           feedback, (90, 100))
        feedback.setProgress(100)
        return ids, written

