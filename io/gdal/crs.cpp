/*
 * Turns CRS texts into GDAL spatial references and back into the WKT and code a segment table
 * carries, and moves joined lines from one CRS to another. AssignCrs and ReprojectLines parse the
 * user's text first, so a bad one throws before the table or the lines change. They then get the
 * table's own CRS through CrsOfTable and finish with SetTableCrs. A CapturedGdalErrors has to be
 * open before the GDAL call whose message is wanted.
 */
#include "io/gdal/crs.h"
#include "io/gdal/detail/spatial_reference.h"

#include <cpl_conv.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "geometry/number_text.h"
#include "io/gdal/error.h"
#include "io/gdal/setup.h"
#include "io/join_request.h"
#include "io/readers.h"
#include "io/scan/places.h"

namespace io {
namespace {

// The CRS of the user's text, with x and y in the order GIS data has them
// (longitude first), as every input and output of the tool has them.
OGRSpatialReference userCrs(const std::string& text, const std::string& option) {
  detail::RegisterGdalDrivers();
  detail::CapturedGdalErrors errors;
  OGRSpatialReference crs;
  if (crs.SetFromUserInput(text.c_str()) != OGRERR_NONE) {
    throw RequestError(option + ": GDAL cannot read " + scan::Quoted(text) +
                       " as a CRS: " + errors.messagesSince(0, "not a CRS it knows"));
  }
  // EPSG:4326, for one, defines latitude first: without this, a point with x 10 and y 50 would be
  // taken as latitude 10, longitude 50.
  crs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  return crs;
}

// A null node asks about the CRS as a whole, a path such as "COMPD_CS|PROJCS" about one part. GDAL
// returns null for what is absent, which must not reach std::string, so an authority without a
// code counts as none.
std::string authorityCode(const OGRSpatialReference& crs, const char* node) {
  const char* authority = crs.GetAuthorityName(node);
  const char* code = crs.GetAuthorityCode(node);
  if (!authority || !code) return {};
  return std::string(authority) + ":" + code;
}

}  // namespace

namespace detail {

std::optional<OGRSpatialReference> CrsOfTable(const SegmentTable& table) {
  if (table.crsWkt.empty() && table.crsCode.empty()) return std::nullopt;
  RegisterGdalDrivers();
  CapturedGdalErrors errors;
  OGRSpatialReference crs;
  // A GeoJSON input names its CRS by code alone.
  const OGRErr made = table.crsWkt.empty() ? crs.SetFromUserInput(table.crsCode.c_str())
                                           : crs.importFromWkt(table.crsWkt.c_str());
  if (made != OGRERR_NONE) {
    throw std::runtime_error(errors.messagesSince(0, "GDAL cannot read the input's CRS"));
  }
  // Matches userCrs, since IsSame also compares the axis mapping: with another strategy here,
  // AssignCrs would warn about a CRS equal to the one given.
  crs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  return crs;
}

std::string CrsCodeOf(const OGRSpatialReference& crs) {
  if (std::string code = authorityCode(crs, nullptr); !code.empty()) return code;
  if (crs.IsCompound()) {
    const std::string horizontal = authorityCode(crs, "COMPD_CS|PROJCS").empty()
                                       ? authorityCode(crs, "COMPD_CS|GEOGCS")
                                       : authorityCode(crs, "COMPD_CS|PROJCS");
    const std::string vertical = authorityCode(crs, "COMPD_CS|VERT_CS");
    const auto colon = horizontal.find(':');
    // With EPSG:25832 and EPSG:7837, colon is 5, the first six characters ("EPSG:") agree, and the
    // result is "EPSG:25832+7837".
    if (!horizontal.empty() && !vertical.empty() &&
        vertical.compare(0, colon + 1, horizontal, 0, colon + 1) == 0) {
      return horizontal + "+" + vertical.substr(colon + 1);
    }
    return {};
  }
  // AutoIdentifyEPSG writes the code it finds into the object, so it works on a copy.
  OGRSpatialReference identified(crs);
  if (identified.AutoIdentifyEPSG() == OGRERR_NONE) return authorityCode(identified, nullptr);
  return {};
}

void SetTableCrs(SegmentTable& table, const OGRSpatialReference& crs) {
  char* text = nullptr;
  const char* const wkt2[] = {"FORMAT=WKT2_2018", nullptr};
  // Cleared first, so that a failed export leaves no text of the former CRS; CrsOfTable then goes
  // by the code.
  table.crsWkt.clear();
  if (crs.exportToWkt(&text, wkt2) == OGRERR_NONE && text) table.crsWkt = text;
  CPLFree(text);
  table.crsCode = CrsCodeOf(crs);
}

}  // namespace detail

void CheckCrs(const std::string& crs, const std::string& option) {
  userCrs(crs, option);
}

std::string AssignCrs(SegmentTable& table, const std::string& text) {
  const OGRSpatialReference given = userCrs(text, "crs");
  std::string warning;
  std::optional<OGRSpatialReference> read;
  try {
    read = detail::CrsOfTable(table);
  } catch (const std::runtime_error&) {
    // A CRS GDAL cannot read is replaced all the same.
    read.emplace();
  }
  // A CRS by its code where it has one, else by its name.
  const auto label = [](const OGRSpatialReference& crs, std::string code) {
    if (code.empty()) code = detail::CrsCodeOf(crs);
    return !code.empty() ? code : crs.GetName() ? crs.GetName() : "one without a name";
  };
  // A table without a CRS gives no warning. One GDAL could not read is an empty reference here, so
  // it differs from the given one and is labelled by the table's code, if any.
  if (read && !read->IsSame(&given)) {
    warning = "the CRS given (" + label(given, "") + ") replaces the input's own (" +
              label(*read, table.crsCode) + ")";
  }
  // Comes after the warning, which still needs the old crsCode.
  detail::SetTableCrs(table, given);
  return warning;
}

void ReprojectLines(geometry::JoinedLines& lines, SegmentTable& table, const std::string& text,
                    const std::string& name) {
  const OGRSpatialReference target = userCrs(text, "to-crs");
  std::optional<OGRSpatialReference> source;
  try {
    source = detail::CrsOfTable(table);
  } catch (const std::runtime_error& error) {
    throw InputError(name + ": cannot reproject: " + error.what());
  }
  if (!source) {
    throw InputError(name + ": the input has no CRS to reproject from; give its CRS with --crs");
  }
  detail::CapturedGdalErrors errors;
  const std::unique_ptr<OGRCoordinateTransformation> transform(
      OGRCreateCoordinateTransformation(&*source, &target));
  if (!transform) {
    throw InputError(name + ": cannot reproject to " + scan::Quoted(text) + ": " +
                     errors.messagesSince(0, "GDAL has no transformation between the CRSs"));
  }
  const std::size_t count = lines.points.size();
  std::vector<double> x(count), y(count), z(count, 0.0);
  std::vector<int> done(count, FALSE);
  for (std::size_t v = 0; v < count; ++v) {
    x[v] = lines.points[v].x;
    y[v] = lines.points[v].y;
    // A vertex without Z is transformed at height 0.
    if (table.hasZ && !std::isnan(table.z[lines.sources[v]])) z[v] = table.z[lines.sources[v]];
  }
  // GDAL counts in int: a count past that goes in pieces.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  // For 2^30 + 5 vertices this makes two calls, of 2^30 and of 5.
  for (std::size_t at = 0; at < count; at += kPiece) {
    const std::size_t n = std::min(kPiece, count - at);
    transform->Transform(static_cast<int>(n), x.data() + at, y.data() + at, z.data() + at, nullptr,
                         done.data() + at);
  }
  std::size_t line = 0;
  for (std::size_t v = 0; v < count; ++v) {
    while (lines.offsets[line + 1] <= v) ++line;
    if (!done[v] || !std::isfinite(x[v]) || !std::isfinite(y[v])) {
      throw InputError(name + ": polyline " + std::to_string(line) + ", vertex " +
                       std::to_string(v - lines.offsets[line]) + " (" +
                       geometry::NumberText(lines.points[v].x) + " " +
                       geometry::NumberText(lines.points[v].y) + ") cannot be reprojected to " +
                       scan::Quoted(text) + ": " +
                       errors.messagesSince(0, "outside the area the transformation covers"));
    }
  }
  for (std::size_t v = 0; v < count; ++v) {
    lines.points[v] = {x[v], y[v]};
    // An end's Z is that of every vertex it gives, so each end takes its
    // vertices' new Z; a missing Z stays missing.
    if (table.hasZ && !std::isnan(table.z[lines.sources[v]])) {
      // Read above before any was written: every vertex of one end has one value.
      table.z[lines.sources[v]] = z[v];
    }
  }
  detail::SetTableCrs(table, target);
}

}  // namespace io
