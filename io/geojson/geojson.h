// GeoJSON: a FeatureCollection, a Feature or a geometry, and the GeoJSON
// sequence of one Feature a line; the features' properties become the
// segment table's attributes.
#pragma once

#include <string>
#include <string_view>

#include "io/table/read_result.h"

namespace io {

ReadResult ReadGeoJsonSegments(std::string_view text, const std::string& name,
                               const ReadOptions& options = {});

// A GeoJSON sequence, read as the FeatureCollection of its features.
ReadResult ReadGeoJsonSeqSegments(std::string_view text, const std::string& name,
                                  const ReadOptions& options = {});

}  // namespace io
