# Shapefiles made by GDAL's own writer, for the tests that read them with the
# package's reader and with the tool (which reads them through GDAL):
# /usr/bin/python3 shapefile-fixture.py FOLDER. One Shapefile per shape type
# and encoding, each with fields of every dBASE type and a NULL row.
import sys

from osgeo import ogr, osr

folder = sys.argv[1]
rows = [
    ("Stra\u00dfe", 2, 3.5, (2020, 5, 17), 12345678901, 1, "LINESTRING (0 0 1 10, 1 0 2 11)"),
    ("Elm \u00e9", 2, 3.25, (1999, 12, 31), -7, 0, "LINESTRING (1 0 2 11, 2 1 3 12)"),
    (None, None, None, None, None, None, "MULTILINESTRING ((5 5 0 1, 6 6 0 2), (6 6 0 2, 7 5 0 3))"),
    ("Stra\u00dfe", 3, 0.0, (2021, 1, 2), 0, 1, "LINESTRING (2 1 3 12, 3 1 4 13, 0 0 1 10)"),
    ("Elm \u00e9", 2, 1.5, (2022, 2, 3), 5, 0, "LINESTRING (10 10 0 0, 11 10 0 0)"),
]
shapes = {"lines": ogr.wkbLineString, "linesz": ogr.wkbLineString25D,
          "linesm": ogr.wkbLineStringM, "lineszm": ogr.wkbLineStringZM}
encodings = {"utf8": "UTF-8", "latin1": "ISO-8859-1", "cp1252": "CP1252"}
wgs84 = osr.SpatialReference()
wgs84.ImportFromEPSG(4326)
driver = ogr.GetDriverByName("ESRI Shapefile")
for shape, kind in shapes.items():
    for label, encoding in encodings.items():
        if shape != "lines" and label != "utf8":
            continue
        name = f"{shape}-{label}"
        source = driver.CreateDataSource(f"{folder}/{name}.shp")
        layer = source.CreateLayer(name, wgs84, kind, [f"ENCODING={encoding}"])
        for field, ftype, width, precision in [("name", ogr.OFTString, 20, 0),
                                               ("lanes", ogr.OFTInteger, 4, 0),
                                               ("width", ogr.OFTReal, 8, 2),
                                               ("built", ogr.OFTDate, 0, 0),
                                               ("big", ogr.OFTInteger64, 14, 0),
                                               ("oneway", ogr.OFTInteger, 1, 0)]:
            definition = ogr.FieldDefn(field, ftype)
            if width:
                definition.SetWidth(width)
                definition.SetPrecision(precision)
            if field == "oneway":
                definition.SetSubType(ogr.OFSTBoolean)
            layer.CreateField(definition)
        for values in rows:
            feature = ogr.Feature(layer.GetLayerDefn())
            for field, value in zip(["name", "lanes", "width", "built", "big", "oneway"], values[:6]):
                if value is None:
                    feature.SetFieldNull(field)
                elif field == "built":
                    feature.SetField(field, *value, 0, 0, 0, 0)
                else:
                    feature.SetField(field, value)
            # Four numbers a point are x y z m; the layer's type keeps what it holds.
            feature.SetGeometry(ogr.CreateGeometryFromWkt(values[6]))
            layer.CreateFeature(feature)
        source = None
