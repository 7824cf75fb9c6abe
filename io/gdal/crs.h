// The CRS a user names, through GDAL and PROJ: given to the input in place of
// the one read, or the one the joined lines are reprojected to. A CRS is
// anything GDAL's user input takes (EPSG:25832, EPSG:25832+7837, WKT, a PROJ
// string, a file holding one of these); PROJ's network is never used (see
// RegisterGdalDrivers), so only the grids installed with PROJ apply.
#pragma once

#include <string>

#include "geometry/join_lines.h"
#include "io/table/segment_table.h"

namespace io {

// Throws RequestError, naming `option`, unless GDAL reads `crs` as a CRS: for
// a caller that checks its options before it reads anything.
void CheckCrs(const std::string& crs, const std::string& option);

// Gives `table` the CRS `crs` names, in place of the one read. Returns a
// warning when the table had a CRS that is not the same one, else nothing.
// Throws RequestError (io/join_request.h) when GDAL cannot read `crs`.
std::string AssignCrs(SegmentTable& table, const std::string& crs);

// Reprojects every vertex of `lines` (x and y, and the Z of its source end
// where the table has one) from the table's CRS to `crs`, which the table
// then has. Throws RequestError when GDAL cannot read `crs`, InputError
// naming `name` when the table has no CRS to reproject from (give one with
// crs) or a vertex cannot be reprojected.
void ReprojectLines(geometry::JoinedLines& lines, SegmentTable& table, const std::string& crs,
                    const std::string& name);

}  // namespace io
