// The tool's CRS as GDAL holds it, for the GDAL reader and writer and for
// io/gdal/crs.h, which give and take a table's CRS.
#pragma once

#include <ogr_spatialref.h>

#include <optional>
#include <string>

#include "io/table/segment_table.h"

namespace io {

namespace detail {

// The table's CRS (its WKT, else its code), none when it has none. Throws
// std::runtime_error when GDAL cannot read it.
std::optional<OGRSpatialReference> CrsOfTable(const SegmentTable& table);

// "EPSG:25832": the authority's code of `crs` or one it matches; a compound
// CRS without one of its own gives its parts' ("EPSG:25832+7837") where both
// are of one authority. Empty when none is known.
std::string CrsCodeOf(const OGRSpatialReference& crs);

// The table's crsWkt (WKT2) and crsCode for `crs`.
void SetTableCrs(SegmentTable& table, const OGRSpatialReference& crs);

}  // namespace detail

}  // namespace io
