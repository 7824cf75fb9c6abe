// GeoJSON: a FeatureCollection, a Feature or a geometry, and the GeoJSON
// sequence of one Feature a line; the features' properties become the
// segment table's attributes.
#pragma once

#include <string>
#include <string_view>

#include "io/pieces/write_split.h"
#include "io/table/drawing.h"
#include "io/table/read_result.h"

namespace io::geojson {

ReadResult ReadGeoJsonSegments(std::string_view text, const std::string& name,
                               const ReadOptions& options = {});

// A GeoJSON sequence, read as the FeatureCollection of its features.
ReadResult ReadGeoJsonSeqSegments(std::string_view text, const std::string& name,
                                  const ReadOptions& options = {});

// A FeatureCollection, one Feature per polyline (a MultiLineString per
// collection), with the input's CRS by its code unless it is WGS 84.
void WriteGeoJson(const Drawing& drawing, const pieces::WriteSplit& split, std::string& out);
// The same Features, one a line, without a CRS.
void WriteGeoJsonSeq(const Drawing& drawing, const pieces::WriteSplit& split, std::string& out);

// Whether the input's CRS is GeoJSON's own, WGS 84 longitude and latitude
// (with or without heights), which GeoJSON writes without a "crs" member.
bool IsWgs84(const SegmentTable& input);

}  // namespace io::geojson
