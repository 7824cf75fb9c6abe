// polyjoin._core's WKB in bulk, through the one codec (io/wkb): line strings
// gathered from many geometries in the ragged layout, for the Shapely bridge
// and the QGIS plugin, and polylines written back as WKB LineStrings.
//
// Contract:
// - RaggedLines::Add reads one geometry's WKB as geometry `owner`: its line
//   strings' vertices (x, y; Z and M per vertex, NaN where a line string has
//   none) and per line string its owner; whether any line string's type has
//   Z or M (as the tool's GDAL reader counts them) and any vertex has Z. A
//   geometry with a part that holds no lines, or of a type the codec does not
//   read, adds nothing: Add returns the plain type of the first such part (0
//   when all are lines). Broken WKB throws io::wkb::Error.
// - lines_from_wkb_records takes the records laid end to end with their
//   lengths (0 for a feature without geometry), as QGIS and GDAL's Arrow
//   streams give them: it returns the lines, the records that are not lines
//   with their outer types, and names a feature (by `ids`) in a ValueError
//   for broken WKB or a non-finite x or y.
// - wkb_line_strings writes polyline i of (coords, offsets) as little-endian
//   ISO WKB, the offsets checked against coords first.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>
#include <vector>

#include "io/wkb/read.h"

namespace polyjoin_python {

class RaggedLines : private io::wkb::Visitor {
 public:
  std::uint32_t Add(std::span<const unsigned char> bytes, std::int64_t owner);

  std::vector<double> xy;
  std::vector<double> z, m;  // per vertex
  // Some line string has Z (M), as its type says, empty or not; some vertex has.
  bool anyZ = false, anyM = false;
  bool vertexZ = false;
  std::vector<std::int64_t> offsets{0};
  std::vector<std::int64_t> owners;

 private:
  void Line(const io::wkb::LineString& line) override;
  void Skipped(std::uint32_t type) override;

  std::int64_t owner_ = 0;
  std::uint32_t skipped_ = 0;
};

void BindWkbRecords(pybind11::module_& m);

}  // namespace polyjoin_python
