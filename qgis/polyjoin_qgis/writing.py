"""Where the output goes, and writing it there.

A file of a format the module writes is written by the module itself, as
the tool writes it (a GeoPackage, Shapefile or FlatGeobuf through the tool's
GDAL writer, where the module was built with GDAL). One the module does not
write, or with a field the tool does not write, goes through GDAL's Python
bindings in one transaction. Either
way the file is made beside the target under a name of its own and takes
the target's name only when whole, so that a run that fails or is cancelled
leaves no output (and an older file as it was); QGIS is handed the finished
file. Any other destination (a memory layer, a database, another format)
is QGIS's feature sink, fed feature by feature.
"""

from __future__ import annotations

import glob
import os

TEMPORARY_OUTPUT = "TEMPORARY_OUTPUT"

# File extensions written here rather than through QGIS's sink.
FILE_FORMATS = {".gpkg": "gpkg", ".shp": "shp", ".fgb": "fgb", ".geojson": "geojson",
                ".json": "geojson"}
GDAL_DRIVERS = {"gpkg": "GPKG", "shp": "ESRI Shapefile", "fgb": "FlatGeobuf"}
# The files of a Shapefile beside its .shp.
SHAPEFILE_PARTS = (".shp", ".shx", ".dbf", ".prj", ".cpg", ".qix", ".sbn", ".sbx", ".qmd")

_URI_PREFIXES = ("memory:", "ogr:", "postgres:", "postgis:", "spatialite:", "mssql:", "oracle:",
                 "hana:", "delimitedtext:")


class Destination:
    """The OUTPUT parameter as given: ``text`` (a path, a provider's URI or
    TEMPORARY_OUTPUT), the project to load the result into (or None) and
    the name to load it as. ``path`` is the local file it names, or None;
    ``format`` the name of a format written here (see FILE_FORMATS), or None."""

    def __init__(self, text, project, name):
        self.text, self.project, self.name = text, project, name
        self.path = None
        if text and text != TEMPORARY_OUTPUT and "://" not in text and \
                not text.lower().startswith(_URI_PREFIXES) and "|" not in text:
            self.path = os.path.abspath(text)
        extension = os.path.splitext(self.path or "")[1].lower()
        self.format = FILE_FORMATS.get(extension) if self.path else None


def destination_of(value, context, default_name):
    """The Destination of a sink parameter's value, read as it is: asking
    QGIS for the output layer would also list a temporary file to load that
    nothing writes."""
    from qgis.core import QgsProcessingOutputLayerDefinition, QgsProperty

    project, name = None, default_name
    if isinstance(value, QgsProcessingOutputLayerDefinition):
        project, name = value.destinationProject, value.destinationName or default_name
        value = value.sink
    if isinstance(value, QgsProperty):
        value = value.valueAsString(context.expressionContext(), "")[0]
    text = str(value or "").strip() or TEMPORARY_OUTPUT
    return Destination(text, project, name)


def unwritable(destination):
    """Why the destination's file cannot be written, or None (also for
    destinations that are no local file)."""
    path = destination.path
    if path is None:
        return None
    folder = os.path.dirname(path)
    if not os.path.isdir(folder):
        return f"its folder {folder} does not exist"
    if not os.access(folder, os.W_OK | os.X_OK):
        return f"its folder {folder} is not writable"
    if os.path.isdir(path):
        return "it is a folder"
    if os.path.exists(path) and not os.access(path, os.W_OK):
        return "it is read-only"
    return None


def _scratch(path):
    """A name beside ``path`` for the file being made, with its extension."""
    stem, extension = os.path.splitext(path)
    return f"{stem}.partial-{os.getpid()}{extension}"


# SQLite's files beside a GeoPackage: an old one's log would be replayed
# into the new database.
GEOPACKAGE_PARTS = ("", "-wal", "-shm", "-journal")


def _parts_of(path):
    """The files that make up the dataset at ``path`` (a Shapefile's several,
    a GeoPackage's SQLite files)."""
    stem, extension = os.path.splitext(path)
    if extension.lower() == ".gpkg":
        return [path + part for part in GEOPACKAGE_PARTS if os.path.exists(path + part)]
    if extension.lower() != ".shp":
        return [path] if os.path.exists(path) else []
    return [p for p in glob.glob(glob.escape(stem) + ".*")
            if os.path.splitext(p)[0] == stem and os.path.splitext(p)[1].lower() in SHAPEFILE_PARTS]


def discard(path):
    for part in _parts_of(path):
        os.remove(part)


def finish(scratch, path):
    """Gives the finished file at ``scratch`` the name ``path``, replacing
    what was there (all of an older Shapefile's files)."""
    discard(path)
    stem = os.path.splitext(path)[0]
    scratch_stem = os.path.splitext(scratch)[0]
    for part in _parts_of(scratch):
        os.replace(part, stem + part[len(scratch_stem):])


def module_writer(polyjoin, fmt):
    """The module's writer of the format ``fmt``: a function of a JoinedDataset
    and a Destination that writes a scratch file and returns its name; or None
    where the module writes no such file."""
    write_gis = getattr(polyjoin._core, "write_gis", None)  # a build with GDAL
    if fmt in GDAL_DRIVERS and write_gis is not None:
        # The layer is named after the target, not the scratch file.
        def write(result, destination):
            scratch = _scratch(destination.path)
            discard(scratch)
            try:
                write_gis(result, fmt, destination.path, scratch)
            except BaseException:
                discard(scratch)
                raise
            return scratch
        return write
    if fmt in polyjoin.WRITE_FORMATS and fmt not in GDAL_DRIVERS:
        def write(result, destination):
            scratch = _scratch(destination.path)
            polyjoin.write(result, scratch, fmt)
            return scratch
        return write
    return None


def _ogr_fields(ogr, gdal_driver, fields, rows):
    """OGR field definitions for the model's fields, as the tool makes them:
    a type the format lacks becomes text (a Shapefile's times), binary
    values then their hex digits; a Shapefile's text is as wide as its
    longest value."""
    kinds = {"integer": ogr.OFTInteger, "integer64": ogr.OFTInteger64, "real": ogr.OFTReal,
             "string": ogr.OFTString, "date": ogr.OFTDate, "time": ogr.OFTTime,
             "datetime": ogr.OFTDateTime, "binary": ogr.OFTBinary}
    subtypes = {"boolean": ogr.OFSTBoolean, "int16": ogr.OFSTInt16, "float32": ogr.OFSTFloat32,
                "json": ogr.OFSTJSON}
    offered = (gdal_driver.GetMetadataItem("DMD_CREATIONFIELDDATATYPES") or "").split()
    shapefile = gdal_driver.ShortName == "ESRI Shapefile"
    definitions, hex_fields = [], set()
    for index, (name, kind, subtype) in enumerate(fields):
        kind = kinds.get(kind, ogr.OFTString)
        if ogr.GetFieldTypeName(kind) not in offered:
            if kind == ogr.OFTBinary:
                hex_fields.add(index)
            kind = ogr.OFTString
        definition = ogr.FieldDefn(name, kind)
        definition.SetSubType(subtypes.get(subtype, ogr.OFSTNone))
        if shapefile and kind == ogr.OFTString:
            widest = max((len(row[index].hex() if index in hex_fields else
                              row[index].encode("utf-8"))
                          for row in rows if row[index] is not None), default=0)
            definition.SetWidth(max(widest, 1))
        definitions.append(definition)
    return definitions, hex_fields


def write_with_gdal(features, crs_wkt, destination, feedback_check):
    """Writes OutputFeatures through GDAL into a scratch file, in one
    transaction; returns its name. ``feedback_check(done)`` is called now
    and then and may raise to stop. Raises ValueError with GDAL's message
    when GDAL cannot write."""
    from osgeo import gdal, ogr, osr

    driver = ogr.GetDriverByName(GDAL_DRIVERS[destination.format])
    scratch = _scratch(destination.path)
    # A Shapefile's layer is its file; the others take the target's name.
    layer_name = os.path.splitext(os.path.basename(
        scratch if destination.format == "shp" else destination.path))[0]
    messages = []
    gdal.PushErrorHandler(lambda kind, number, text: messages.append(text)
                          if kind >= gdal.CE_Failure else None)
    dataset = None
    try:
        dataset = driver.CreateDataSource(scratch)
        if dataset is None:
            raise ValueError("; ".join(messages) or "GDAL cannot create it")
        crs = None
        if crs_wkt:
            crs = osr.SpatialReference()
            crs.ImportFromWkt(crs_wkt)
            crs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
        if features.polygons:
            kind = ogr.wkbMultiPolygon if features.multi else ogr.wkbPolygon
        else:
            kind = ogr.wkbMultiLineString if features.multi else ogr.wkbLineString
        kind = ogr.GT_SetModifier(kind, int(features.has_z), int(features.has_m))
        options = []
        if destination.format == "shp":
            options.append("ENCODING=UTF-8")  # every character, and a .cpg that says so
        layer = dataset.CreateLayer(layer_name, crs, kind, options)
        if layer is None:
            raise ValueError("; ".join(messages) or "GDAL cannot create the layer")
        definitions, hex_fields = _ogr_fields(
            ogr, gdal.GetDriverByName(GDAL_DRIVERS[destination.format]), features.fields,
            features.rows)
        for definition in definitions:
            if layer.CreateField(definition) != 0:
                raise ValueError("; ".join(messages) or f"GDAL cannot add {definition.GetName()}")
        setters = []
        for index, definition in enumerate(definitions):
            if index in hex_fields:
                setters.append(lambda f, i, v: f.SetField(i, v.hex()))
            elif definition.GetType() == ogr.OFTBinary:
                setters.append(lambda f, i, v: f.SetFieldBinaryFromHexString(i, v.hex()))
            elif definition.GetType() in (ogr.OFTInteger, ogr.OFTInteger64):
                setters.append(lambda f, i, v: f.SetFieldInteger64(i, int(v)))
            elif definition.GetType() == ogr.OFTReal:
                setters.append(lambda f, i, v: f.SetField(i, float(v)))
            else:
                setters.append(lambda f, i, v: f.SetFieldString(i, v))
        layer.StartTransaction()
        feature = ogr.Feature(layer.GetLayerDefn())
        records, rows = features.records, features.rows
        geometry_of = ogr.CreateGeometryFromWkb
        for k in range(len(records)):
            if k % 8192 == 0:
                feedback_check(k)
            feature.SetFID(-1)
            for i, value in enumerate(rows[k]):
                if value is None:
                    feature.SetFieldNull(i)
                else:
                    setters[i](feature, i, value)
            feature.SetGeometryDirectly(geometry_of(records[k]))
            if layer.CreateFeature(feature) != 0:
                raise ValueError(f"feature {k}: " + ("; ".join(messages) or "not written"))
        if layer.CommitTransaction() != 0:
            raise ValueError("; ".join(messages) or "GDAL cannot commit the features")
        layer = feature = None
        dataset = None  # closing writes what GDAL still holds
        if messages:
            raise ValueError("; ".join(messages))
    except BaseException:
        layer = feature = dataset = None
        discard(scratch)
        raise
    finally:
        gdal.PopErrorHandler()
    return scratch
