// The one rule for a CRS named by text: the authority's code a name gives,
// for every reader that meets one (a GeoJSON crs member, EWKT's SRID).
#pragma once

#include <string>
#include <string_view>

#include "io/table/segment_table.h"

namespace io {

// The CRS code ("EPSG:25832", "OGC:CRS84") that a CRS's name gives:
// "urn:ogc:def:crs:AUTHORITY:[VERSION]:CODE", the OGC's address
// "http://www.opengis.net/def/crs/AUTHORITY/VERSION/CODE", "AUTHORITY:CODE",
// or a compound "urn:ogc:def:crs,crs:EPSG::25832,crs:EPSG::7837" as
// "EPSG:25832+7837" (its parts of one authority). Empty unless it is an
// authority's plain name and codes: nothing a CRS library would fetch or open.
std::string CrsCodeOfName(std::string_view name);

// Gives `table` the CRS of the authority's code that `name` gives (see
// CrsCodeOfName), in place of the one read, for a build without GDAL, which
// cannot read a CRS of any other kind; throws std::invalid_argument where
// `name` gives none. Returns a warning when the table had another CRS, else
// nothing.
std::string AssignCrsByCode(SegmentTable& table, std::string_view name);

}  // namespace io
