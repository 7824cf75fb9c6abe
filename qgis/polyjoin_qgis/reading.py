"""Reading a Processing feature source into the model's Dataset.

Two ways, with the same result: any source through QGIS's feature iterator;
and a plain layer of GDAL's data provider (GeoPackage, Shapefile, FlatGeobuf,
...) through GDAL's Arrow stream, whole batches at a time, which costs a
fraction of QGIS's per-feature conversion on large layers. The second is
taken only where it reads exactly the features QGIS would: no subset filter,
no pending edits, no fields that are not the file's own.
"""

from __future__ import annotations

import json

import numpy as np
from qgis.core import (
    QgsFeatureRequest,
    QgsFields,
    QgsProcessingFeatureSource,
    QgsProviderRegistry,
    QgsVectorLayerFeatureSource,
)
from qgis.PyQt.QtCore import QByteArray, QDate, QDateTime, Qt, QTime, QVariant

from .segments import parse_lines, records_of

_BATCH = 65536


class Cancelled(Exception):
    """The user cancelled; nothing is written."""


class LayerTable:
    """A layer's lines, feature ids and the values of the fields the join takes.

    ``fids[k]`` is the id of the k-th feature in reading order;
    ``columns[i]`` the values of field index ``i``, one per feature, as the
    model takes them (see ``model_values``): a list, or a numpy array of
    numbers or UTF-8 bytes whose mask marks the NULLs.
    """

    def __init__(self, lines, fids, columns):
        self.lines, self.fids, self.columns = lines, fids, columns


def _checker(feedback, first, last, total):
    def check(done):
        if feedback.isCanceled():
            raise Cancelled()
        if total > 0:
            feedback.setProgress(first + (last - first) * min(done, total) / total)
    return check


def _is_null(value) -> bool:
    return value is None or (isinstance(value, QVariant) and value.isNull())


# QGIS's field types as the model's (type, subtype). Lists and maps have no
# type of their own there: they travel as JSON text.
_MODEL_TYPES = {
    QVariant.Int: ("integer", None),
    QVariant.UInt: ("integer64", None),
    QVariant.LongLong: ("integer64", None),
    QVariant.ULongLong: ("integer64", None),
    QVariant.Double: ("real", None),
    QVariant.String: ("string", None),
    QVariant.Bool: ("integer", "boolean"),
    QVariant.Date: ("date", None),
    QVariant.Time: ("time", None),
    QVariant.DateTime: ("datetime", None),
    QVariant.ByteArray: ("binary", None),
    QVariant.StringList: ("string", "json"),
    QVariant.List: ("string", "json"),
    QVariant.Map: ("string", "json"),
}


def model_field(field):
    """A QgsField as the model's (name, type, subtype)."""
    kind, subtype = _MODEL_TYPES.get(field.type(), ("string", None))
    return (field.name(), kind, subtype)


def _plain(value):
    return None if _is_null(value) else value


def _iso(value):
    if _is_null(value):
        return None
    # Milliseconds and the offset, where a value has them, survive the trip.
    return value.toString(Qt.ISODateWithMs) if hasattr(value, "toString") else str(value)


def _iso_date(value):
    if _is_null(value):
        return None
    return value.toString(Qt.ISODate) if hasattr(value, "toString") else str(value)


def _binary(value):
    return None if _is_null(value) else bytes(value)


def _json(value):
    return None if _is_null(value) else json.dumps(value, default=str, ensure_ascii=False)


def _text(value):
    return None if _is_null(value) else str(value)


_TO_MODEL = {"date": _iso_date, "time": _iso, "datetime": _iso, "binary": _binary}


def model_values(field, values):
    """QGIS's values of ``field`` as the model's: None for NULL, dates and
    times as ISO 8601 text, lists and maps as JSON, booleans as bool."""
    _, kind, subtype = model_field(field)
    if subtype == "json":
        convert = _json
    elif field.type() not in _MODEL_TYPES:
        convert = _text
    else:
        convert = _TO_MODEL.get(kind, _plain)
    return [convert(v) for v in values]


def _from_iso(parse):
    def convert(value):
        return QVariant() if value is None else parse(value, Qt.ISODateWithMs)
    return convert


def _from_json(value):
    return QVariant() if value is None else json.loads(value)


_FROM_MODEL = {
    QVariant.Date: lambda v: QVariant() if v is None else QDate.fromString(v, Qt.ISODate),
    QVariant.Time: _from_iso(QTime.fromString),
    QVariant.DateTime: _from_iso(QDateTime.fromString),
    QVariant.ByteArray: lambda v: QVariant() if v is None else QByteArray(v),
    QVariant.StringList: _from_json,
    QVariant.List: _from_json,
    QVariant.Map: _from_json,
}


def qgis_values(fields, rows):
    """Turns rows of the model's values for ``fields`` (QgsFields) back into
    QGIS's, in place, where the two differ (dates, times, binary, JSON)."""
    for index in range(fields.count()):
        convert = _FROM_MODEL.get(fields.at(index).type())
        if convert is not None:
            for row in rows:
                row[index] = convert(row[index])
    return rows


def dataset_of(polyjoin, table, fields, wanted, crs_code="", crs_wkt=""):
    """The model's Dataset of the table's line strings (every two consecutive
    vertices a segment, in the tool's numbering; Z and M per vertex, NaN
    where a vertex has none), each part's feature, the FIDs, the values of
    the field indices ``wanted`` of ``fields`` (QgsFields) and the CRS."""
    lines = table.lines
    coords = lines.xy if lines.z is None else np.column_stack([lines.xy, lines.z])
    return polyjoin._core.dataset(
        np.ascontiguousarray(coords), offsets=lines.offsets, m=lines.m,
        feature=lines.part_feature, feature_ids=table.fids,
        fields=[model_field(fields.at(i)) for i in wanted],
        columns=[table.columns[i] for i in wanted], crs_code=crs_code, crs_wkt=crs_wkt)


def read_with_qgis(source, group_fields, value_fields, feedback, by_id=False, skip=False,
                   progress=(0, 40)):
    """Any source, feature by feature through QGIS. ``by_id`` puts the
    features in the order of their ids, the layer's order, where QGIS gives
    them in no particular order (selected features only); ``skip`` leaves
    out what is not a line (see parse_lines)."""
    wanted = sorted(set(group_fields) | set(value_fields))
    request = QgsFeatureRequest().setSubsetOfAttributes(wanted)
    # Joining needs no valid geometries (a line touching itself is fine), and
    # QGIS's check would cost a GEOS validation per feature.
    features = source.getFeatures(request,
                                  QgsProcessingFeatureSource.FlagSkipGeometryValidityChecks)
    check = _checker(feedback, *progress, source.featureCount())
    records, fids, values = [], [], []
    for n, feature in enumerate(features):
        if n % 2048 == 0:
            check(n)
        records.append(feature.geometry().asWkb().data())
        fids.append(feature.id())
        if wanted:
            values.append(feature.attributes())
    check(len(fids))
    if by_id:
        order = sorted(range(len(fids)), key=fids.__getitem__)
        records = [records[k] for k in order]
        fids = [fids[k] for k in order]
        values = [values[k] for k in order] if values else values
    data, lengths = records_of(records)
    del records
    lines = parse_lines(data, lengths, fids, skip=skip)
    fields = source.fields()
    columns = {i: model_values(fields.at(i), [row[i] for row in values]) for i in wanted}
    return LayerTable(lines, np.asarray(fids, dtype=np.int64), columns)


class GdalLayer:
    """What reading a layer through GDAL takes, gathered from the layer in the
    main thread (QGIS's layers belong to it; the algorithm runs in another):
    the file and layer, QGIS's fields, those that are GDAL's FID, the
    selected ids (or None for all), a thread-safe source of the layer's
    features for the few values read through QGIS, and the encoding QGIS
    reads the layer's text in."""

    def __init__(self, path, name, fields, fid_fields, selected, features, encoding):
        self.path, self.name, self.fields, self.fid_fields = path, name, fields, fid_fields
        self.selected, self.features, self.encoding = selected, features, encoding


def fid_fields_of(layer):
    """The fields of a GDAL layer that are its FID column (a GeoPackage's fid)."""
    if layer is None or layer.providerType() != "ogr":
        return set()
    return set(layer.dataProvider().pkAttributeIndexes())


def gdal_layer_of(layer, definition):
    """A GdalLayer when ``layer`` can be read through GDAL's Arrow stream
    with the features QGIS gives, else None. Call it in the main thread."""
    if layer is None or layer.providerType() != "ogr" or layer.isEditable():
        return None
    if layer.subsetString():
        return None
    # A limit, or (in later QGIS) a filter expression on the source.
    if definition is not None and (definition.featureLimit not in (-1, None)
                                   or getattr(definition, "filterExpression", "")):
        return None
    parts = QgsProviderRegistry.instance().decodeUri("ogr", layer.source())
    extra = {k for k, v in parts.items()
             if k not in ("path", "layerName", "layerId") and v not in (None, "", [], -1)
             and not (isinstance(v, QVariant) and v.isNull())}
    if extra or not parts.get("path"):
        return None
    fields = layer.fields()
    if any(fields.fieldOrigin(i) != QgsFields.OriginProvider for i in range(fields.count())):
        return None
    name = parts.get("layerName")
    if _is_null(name) or name == "":
        name = parts.get("layerId")
        name = 0 if _is_null(name) or name in ("", None) else int(name)
    selected = None
    if definition is not None and definition.selectedFeaturesOnly:
        selected = list(layer.selectedFeatureIds())
    return GdalLayer(parts["path"], name, QgsFields(fields), fid_fields_of(layer), selected,
                     QgsVectorLayerFeatureSource(layer), layer.dataProvider().encoding())


def _open_layer(gdal, ogr, where):
    """The GDAL dataset and layer, giving text in UTF-8 as QGIS shows it.

    QGIS turns GDAL's recoding of Shapefiles off in its process and decodes
    the bytes itself in the encoding it declares for the layer (from the
    .cpg, or the user's choice): GDAL then hands over the raw bytes, which
    the module would take as UTF-8. Such a file is opened again with that
    encoding; one whose text cannot be recoded so is left to QGIS.
    Returns (None, None) where GDAL cannot give the layer so."""
    def opened(options):
        dataset = gdal.OpenEx(where.path, gdal.OF_VECTOR | gdal.OF_READONLY,
                              open_options=options)
        if dataset is None:
            return None, None
        layer = (dataset.GetLayerByName(where.name) if isinstance(where.name, str)
                 else dataset.GetLayer(where.name))
        return dataset, layer

    dataset, layer = opened([])
    if layer is None or layer.TestCapability(ogr.OLCStringsAsUTF8):
        return dataset, layer
    encoding = where.encoding or ""
    if dataset.GetDriver().ShortName != "ESRI Shapefile" or encoding.lower() in ("", "system"):
        # No encoding GDAL could read it in: as it is where that is UTF-8.
        return (dataset, layer) if encoding.replace("-", "").lower() == "utf8" else (None, None)
    del layer
    dataset, layer = opened([f"ENCODING={encoding}"])
    if layer is None or not layer.TestCapability(ogr.OLCStringsAsUTF8):
        return None, None
    return dataset, layer


_PLAIN_KINDS = "iufS"  # numbers and UTF-8 text the model takes as numpy gives them
# Not booleans: GDAL 3.6's stream gives some of a GeoPackage's true values as false.
_PLAIN_TYPES = {QVariant.Int, QVariant.UInt, QVariant.LongLong, QVariant.ULongLong,
                QVariant.Double, QVariant.String}


def _stream_values(field, column):
    """A streamed column's values as the model's, or None where QGIS must
    give them: GDAL's stream drops times' and date-times' offsets, some
    formats' times altogether, and gets booleans wrong."""
    data = np.asarray(column)
    kind = data.dtype.kind
    if field.type() in _PLAIN_TYPES and kind in _PLAIN_KINDS:
        return column  # the module reads such arrays whole, NULLs from the mask
    if field.type() == QVariant.Date and data.dtype == np.dtype("datetime64[D]"):
        text = np.datetime_as_string(data, unit="D").tolist()
        missing = np.ma.getmaskarray(column) | np.isnat(data)
        for k in np.flatnonzero(missing).tolist():
            text[k] = None
        return text
    return None


def read_with_gdal(where, group_fields, value_fields, feedback, skip=False, progress=(0, 40)):
    """A GDAL-provider layer in Arrow batches; None when GDAL cannot stream it.
    ``skip`` leaves out what is not a line (see parse_lines)."""
    try:
        from osgeo import gdal, ogr
    except ImportError:
        return None
    selected = where.selected
    try:  # whether GDAL raises (gdal.UseExceptions) or returns None, QGIS reads instead
        dataset, gdal_layer = _open_layer(gdal, ogr, where)
    except RuntimeError:
        return None
    if gdal_layer is None or gdal_layer.GetLayerDefn().GetGeomFieldCount() != 1 or \
            not hasattr(gdal_layer, "GetArrowStreamAsNumPy"):
        return None
    fields = where.fields
    fid_column = gdal_layer.GetFIDColumn() or "OGC_FID"
    geometry_column = gdal_layer.GetGeometryColumn() or "wkb_geometry"
    pk = where.fid_fields
    # The QGIS field that is GDAL's FID (a GeoPackage's fid) is the FID column.
    column_of = {i: (fid_column if i in pk else fields.at(i).name())
                 for i in set(group_fields) | set(value_fields)}
    defn = gdal_layer.GetLayerDefn()
    own = {defn.GetFieldDefn(k).GetName() for k in range(defn.GetFieldCount())}
    if any(c != fid_column and c not in own for c in column_of.values()):
        return None
    gdal_layer.SetIgnoredFields([c for c in own if c not in column_of.values()])
    check = _checker(feedback, *progress, gdal_layer.GetFeatureCount())
    if selected is not None:
        selected = np.fromiter(selected, dtype=np.int64)
    geometries, fid_parts, columns = [], [], {c: [] for c in set(column_of.values())}
    done = 0
    # GDAL's messages are kept rather than printed, and told only when the
    # stream fails: its GeoPackage reader reports a spurious worker-thread
    # error at the end of streams it reads whole (as the tool sees too).
    messages = []
    gdal.PushErrorHandler(lambda kind, number, text: messages.append(text))
    try:
        gdal_layer.ResetReading()
        stream = gdal_layer.GetArrowStreamAsNumPy(
            options=["INCLUDE_FID=YES", f"MAX_FEATURES_IN_BATCH={_BATCH}"])
        for batch in stream:
            check(done)
            fid = np.asarray(batch[fid_column], dtype=np.int64)
            done += len(fid)
            keep = None if selected is None else np.isin(fid, selected)
            geometry = batch[geometry_column]
            chunk = geometry if keep is None else geometry[keep]
            nulls = np.ma.getmaskarray(chunk)
            if chunk.dtype.kind == "V" and not nulls.any():  # records of one size: one buffer
                size = chunk.dtype.itemsize
                lengths = np.full(len(chunk), size, np.int64)
                geometries.append((np.asarray(chunk).tobytes(), lengths))
            else:
                values = np.asarray(chunk).tolist()
                geometries.append(records_of([None if null else bytes(v)
                                              for v, null in zip(values, nulls.tolist())]))
            fid_parts.append(fid if keep is None else fid[keep])
            for column, store in columns.items():
                values = batch[fid_column] if column == fid_column else batch[column]
                store.append(values if keep is None else values[keep])
        del stream
    except RuntimeError as error:
        raise ValueError("; ".join(messages) or str(error)) from None
    finally:
        gdal.PopErrorHandler()
    check(done)
    fids = np.concatenate(fid_parts) if fid_parts else np.empty(0, dtype=np.int64)
    data = b"".join(g[0] for g in geometries)
    lengths = np.concatenate([g[1] for g in geometries]) if geometries else np.empty(0, np.int64)
    del geometries
    lines = parse_lines(data, lengths, fids, skip=skip)
    arrays = {c: (np.ma.concatenate(parts) if parts else np.ma.array([]))
              for c, parts in columns.items()}

    columns = {i: _stream_values(fields.at(i), arrays[column_of[i]]) for i in column_of}
    through_qgis = [i for i, values in columns.items() if values is None]
    if through_qgis:
        # Date-times, times, booleans, lists: QGIS's own values.
        request = QgsFeatureRequest().setFlags(QgsFeatureRequest.NoGeometry)
        request.setSubsetOfAttributes(through_qgis)
        if selected is not None:
            request.setFilterFids(fids.tolist())
        found = {f.id(): f.attributes() for f in where.features.getFeatures(request)}
        ids = fids.tolist()
        for i in through_qgis:
            columns[i] = model_values(fields.at(i), [found[fid][i] for fid in ids])
    return LayerTable(lines, fids, columns)
