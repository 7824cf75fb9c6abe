"""Reading a Processing feature source into the arrays the joining needs.

Two ways, with the same result: any source through QGIS's feature iterator;
and a plain layer of GDAL's data provider (GeoPackage, Shapefile, FlatGeobuf,
...) through GDAL's Arrow stream, whole batches at a time, which costs a
fraction of QGIS's per-feature conversion on large layers. The second is
taken only where it reads exactly the features QGIS would: no subset filter,
no pending edits, no fields that are not the file's own.
"""

from __future__ import annotations

import numpy as np
from qgis.core import (
    QgsFeatureRequest,
    QgsFields,
    QgsProcessingFeatureSource,
    QgsProviderRegistry,
    QgsVectorLayerFeatureSource,
)
from qgis.PyQt.QtCore import QVariant

from .segments import parse_lines, records_of

_BATCH = 65536


class Cancelled(Exception):
    """The user cancelled; nothing is written."""


class LayerTable:
    """A layer's lines, feature ids and what the output takes of its attributes.

    ``fids[k]`` is the id of the k-th feature in reading order;
    ``groups[k]`` its group (equal values in the group fields, NULL equal to
    NULL) or None without group fields; ``rows(features, fields)`` the values
    of those field indices for those feature positions.
    """

    def __init__(self, lines, fids, groups, rows):
        self.lines, self.fids, self.groups, self._rows = lines, fids, groups, rows

    def rows(self, features, fields):
        return self._rows(features, fields)


def _checker(feedback, first, last, total):
    def check(done):
        if feedback.isCanceled():
            raise Cancelled()
        if total > 0:
            feedback.setProgress(first + (last - first) * min(done, total) / total)
    return check


def _is_null(value) -> bool:
    return value is None or (isinstance(value, QVariant) and value.isNull())


def _group_ids(keys) -> np.ndarray:
    """Dense ids of hashable keys, in order of first appearance."""
    ids = dict.fromkeys(keys)  # insertion-ordered, so first appearance numbers them
    for number, key in enumerate(ids):
        ids[key] = number
    return np.fromiter(map(ids.__getitem__, keys), dtype=np.int64, count=len(keys))


_NAN = ("NaN",)  # one key for every NaN, as the tool's bitwise keys have it


def _hashable(value):
    if _is_null(value):
        return None
    if isinstance(value, float) and value != value:
        return _NAN
    try:
        hash(value)
        return value
    except TypeError:  # lists, maps: by their text
        return (type(value).__name__, str(value))


def read_with_qgis(source, group_fields, value_fields, feedback, by_id=False, progress=(0, 40)):
    """Any source, feature by feature through QGIS. ``by_id`` puts the
    features in the order of their ids, the layer's order, where QGIS gives
    them in no particular order (selected features only)."""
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
    lines = parse_lines(data, lengths, fids)
    groups = None
    if group_fields:
        groups = _group_ids([tuple(_hashable(row[i]) for i in group_fields) for row in values])

    def rows(positions, fields):
        return [[values[p][i] for i in fields] for p in positions]

    return LayerTable(lines, np.asarray(fids, dtype=np.int64), groups, rows)


class GdalLayer:
    """What reading a layer through GDAL takes, gathered from the layer in the
    main thread (QGIS's layers belong to it; the algorithm runs in another):
    the file and layer, QGIS's fields, those that are GDAL's FID, the
    selected ids (or None for all) and a thread-safe source of the layer's
    features for the few values read through QGIS."""

    def __init__(self, path, name, fields, fid_fields, selected, features):
        self.path, self.name, self.fields, self.fid_fields = path, name, fields, fid_fields
        self.selected, self.features = selected, features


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
                     QgsVectorLayerFeatureSource(layer))


_PLAIN_KINDS = "biufSU"  # numbers, booleans and text come out of numpy as they are


def _column_keys(column):
    """A masked column's values as hashable keys, None for NULL."""
    data = np.asarray(column)
    keys = np.ma.asarray(column).tolist() if data.dtype.kind in _PLAIN_KINDS + "M" else [
        None if null else str(v) for v, null in zip(data.tolist(), np.ma.getmaskarray(column))]
    if data.dtype.kind == "f":
        for k in np.flatnonzero(np.isnan(data) & ~np.ma.getmaskarray(column)).tolist():
            keys[k] = _NAN
    return keys


def read_with_gdal(where, group_fields, value_fields, feedback, progress=(0, 40)):
    """A GDAL-provider layer in Arrow batches; None when GDAL cannot stream it."""
    try:
        from osgeo import gdal
    except ImportError:
        return None
    path, name, selected = where.path, where.name, where.selected
    try:  # whether GDAL raises (gdal.UseExceptions) or returns None, QGIS reads instead
        dataset = gdal.OpenEx(path, gdal.OF_VECTOR | gdal.OF_READONLY)
        gdal_layer = None
        if dataset is not None:
            gdal_layer = (dataset.GetLayerByName(name) if isinstance(name, str)
                          else dataset.GetLayer(name))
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
    lines = parse_lines(data, lengths, fids)
    arrays = {c: (np.ma.concatenate(parts) if parts else np.ma.array([]))
              for c, parts in columns.items()}

    groups = None
    if group_fields:
        # Keys through a dict in first-appearance order: faster than sorting
        # a million strings, and -0.0 equals 0.0 there as in the tool.
        keys = [_column_keys(arrays[column_of[i]]) for i in group_fields]
        groups = _group_ids(keys[0] if len(keys) == 1 else list(zip(*keys)))

    def rows(positions, wanted):
        positions = np.asarray(positions, dtype=np.int64)
        columns = []
        through_qgis = []
        for slot, i in enumerate(wanted):
            column = arrays[column_of[i]]
            kind = np.asarray(column).dtype.kind
            if kind not in _PLAIN_KINDS:
                through_qgis.append((slot, i))
                columns.append(None)
                continue
            values = np.ma.asarray(column)[positions].tolist()
            if kind == "S":
                values = [None if v is None else v.decode("utf-8", "replace") for v in values]
            columns.append(values)
        if through_qgis:
            # Dates, times, lists: QGIS's own values, for the features the output names.
            ids = fids[positions].tolist()
            request = QgsFeatureRequest().setFilterFids(sorted(set(ids)))
            request.setFlags(QgsFeatureRequest.NoGeometry)
            request.setSubsetOfAttributes([i for _, i in through_qgis])
            found = {f.id(): f.attributes() for f in where.features.getFeatures(request)}
            for slot, i in through_qgis:
                columns[slot] = [found[fid][i] for fid in ids]
        return [list(row) for row in zip(*columns)] if columns else [[] for _ in positions]

    return LayerTable(lines, fids, groups, rows)
