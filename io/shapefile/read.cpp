/*
 * Walks the .shp's records in file order and hands the PolyLine types to a TableBuilder, one path
 * for each part. Other known shapes are counted as skipped, or refused under the strict option. A
 * record's position is its feature id and also its row in the .dbf, so the two files must have
 * equally many records. Data that breaks the layout ends the read with an InputError.
 */
#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "geometry/bit_cast.h"
#include "io/scan/input_error.h"
#include "io/scan/numbers.h"
#include "io/scan/places.h"
#include "io/shapefile/detail/dbf.h"
#include "io/shapefile/shapefile.h"
#include "io/table/table_builder.h"

namespace io::shapefile {
namespace {

// The format mixes byte orders: the file code and lengths are big-endian, the shape data
// little-endian. None of these readers checks bounds, so the caller must do so first.
std::uint32_t Be32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}
std::int32_t Le32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 4; i-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return static_cast<std::int32_t>(v);
}
double LeDouble(std::string_view bytes, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 8; i-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return geometry::BitCast<double>(v);
}

// The names of the shape types that are not lines, as the skipped counts
// give them.
const char* SkippedName(std::int32_t type) {
  switch (type) {
    case 1:
    case 11:
    case 21:
      return "POINT";
    case 5:
    case 15:
    case 25:
      return "POLYGON";
    case 8:
    case 18:
    case 28:
      return "MULTIPOINT";
    case 31:
      return "MULTIPATCH";
    default:
      // Null marks a type the reader does not know, which is an error even when strict is off.
      return nullptr;
  }
}

// A dBASE file's name beside `shp`: its extension replaced, in the .shp's case.
std::string Beside(const std::string& shp, const char* lower, const char* upper) {
  const std::size_t dot = shp.rfind('.');
  const std::string stem = dot == std::string::npos ? shp : shp.substr(0, dot);
  // The first letter of the extension decides: "ROADS.SHP" gives "ROADS.DBF". Without an extension
  // the lower-case one is added.
  const bool upperCase = dot != std::string::npos && shp.size() > dot + 1 &&
                         std::isupper(static_cast<unsigned char>(shp[dot + 1]));
  return stem + (upperCase ? upper : lower);
}

}  // namespace

ReadResult ReadShapefile(const ShapefileFiles& files, const std::string& name,
                         const ReadOptions& options) {
  const std::string_view shp = files.shp;
  const std::string shown = scan::Printable(name);
  // The size is tested first, so that the fixed 100-byte header can be read without further
  // checks.
  if (shp.size() < 100 || Be32(shp, 0) != 9994) {
    throw InputError(shown + ": not a Shapefile's .shp (no file code 9994 at its start)");
  }
  ReadResult result;
  // The builder fills this table in place, inside the result that is returned.
  SegmentTable& table = result.table;
  TableBuilder builder(table);
  std::optional<detail::DbfTable> dbf;
  if (!files.dbf.empty()) {
    dbf.emplace(files.dbf, files.cpg, Beside(name, ".dbf", ".DBF"));
    table.fields = dbf->fields();
  }
  table.crsWkt = std::string(files.prj);
  while (!table.crsWkt.empty() && std::isspace(static_cast<unsigned char>(table.crsWkt.back()))) {
    table.crsWkt.pop_back();
  }
  // The file's length in the header may be short of what it holds (a
  // truncated copy); the records are read as far as the bytes go.
  const auto end = static_cast<std::size_t>(
      std::min<std::uint64_t>(shp.size(), 2 * std::uint64_t{Be32(shp, 24)}));
  std::size_t record = 0;
  for (std::size_t at = 100; at < end; ++record) {
    const std::string where = shown + ": record " + std::to_string(record + 1);
    // A record needs 8 bytes of header and 4 for its shape type.
    if (at + 12 > end) throw InputError(where + ": cut short in its header");
    // Lengths are stored in 16-bit words, hence the doubling, and leave out the 8-byte record
    // header.
    const std::uint64_t length = 2 * std::uint64_t{Be32(shp, at + 4)};
    const std::size_t content = at + 8;
    // The lower bound makes the type readable below and also guarantees that `at` moves forward,
    // so the loop ends.
    if (length < 4 || content + length > end) {
      throw InputError(where + ": its length " + std::to_string(length) +
                       " bytes goes past the end of the file");
    }
    // Within the file now, so within size_t.
    const std::string_view body = shp.substr(content, static_cast<std::size_t>(length));
    at = content + body.size();
    const std::int32_t type = Le32(body, 0);
    builder.startFeature(static_cast<std::int64_t>(record));
    // Taken after startFeature, so any growth seen below comes from what this record adds.
    const std::size_t featuresBefore = table.featureIds.size();
    if (type == 3 || type == 13 || type == 23) {
      // 44 bytes hold the type, four doubles of bounding box and the two counts.
      if (body.size() < 44) throw InputError(where + ": too short for a PolyLine");
      const std::int32_t parts = Le32(body, 36);
      const std::int32_t points = Le32(body, 40);
      // Counted in 64 bits, which a 32-bit size_t (WebAssembly's) would not
      // hold for the counts a broken record can claim.
      const std::uint64_t xy = 44 + 4 * static_cast<std::uint64_t>(std::max(parts, 0));
      // With 2 parts and 5 points, xy is 44 + 8 = 52 and after is 52 + 80 = 132. Negative counts
      // are taken as 0 here and refused next.
      const std::uint64_t after = xy + 16 * static_cast<std::uint64_t>(std::max(points, 0));
      if (parts < 0 || points < 0 || after > body.size()) {
        throw InputError(where + ": " + std::to_string(parts) + " parts and " +
                         std::to_string(points) + " points do not fit its " +
                         std::to_string(body.size()) + " bytes");
      }
      // Z after the points (PolyLineZ), then M where the record goes on.
      std::size_t zAt = 0, mAt = 0;
      // The 16 bytes skipped before the values are their range, two doubles. With after at 132, Z
      // begins at 148 and M at 148 + 40 + 16 = 204. Z must be there, but M is optional, and an
      // offset of 0 means absent.
      if (type == 13) {
        zAt = after + 16;
        if (zAt + 8 * static_cast<std::size_t>(points) > body.size()) {
          throw InputError(where + ": its Z values go past its end");
        }
        builder.useZ();
        const std::size_t m = zAt + 8 * static_cast<std::size_t>(points) + 16;
        if (m + 8 * static_cast<std::size_t>(points) <= body.size()) mAt = m;
      } else if (type == 23 && after + 16 + 8 * static_cast<std::size_t>(points) <= body.size()) {
        mAt = after + 16;
      }
      if (mAt) builder.useM();
      for (std::int32_t part = 0; part < parts; ++part) {
        // The record stores only where each part starts, so a part ends where the next begins, or
        // at the last point. Starts 0 and 3 with 5 points give points 0 to 2 and 3 to 4.
        const std::int32_t first = Le32(body, 44 + 4 * static_cast<std::size_t>(part));
        const std::int32_t last =
            part + 1 < parts ? Le32(body, 44 + 4 * static_cast<std::size_t>(part + 1)) : points;
        // Keeps every point index inside the arrays measured above. Equal bounds pass and give a
        // path without vertices.
        if (first < 0 || first > last || last > points) {
          throw InputError(where + ": part " + std::to_string(part + 1) + " starts at point " +
                           std::to_string(first) + ", outside its " + std::to_string(points) +
                           " points");
        }
        builder.startPath();
        for (std::int32_t p = first; p < last; ++p) {
          const auto v = static_cast<std::size_t>(p);
          const double x = LeDouble(body, xy + 16 * v), y = LeDouble(body, xy + 16 * v + 8);
          if (!std::isfinite(x) || !std::isfinite(y)) {
            throw InputError(where + ": point " + std::to_string(p + 1) +
                             " has a non-finite x or y");
          }
          const double z = zAt ? LeDouble(body, zAt + 8 * v) : scan::kNoValue;
          double m = mAt ? LeDouble(body, mAt + 8 * v) : scan::kNoValue;
          if (m < -1e38) m = scan::kNoValue;  // the format's "no data"
          // Comes after the "no data" test, which has already turned a negative infinity in M into
          // NaN. NaN passes here, though not in x or y.
          if (!scan::IsValidZOrM(z) || !scan::IsValidZOrM(m)) {
            throw InputError(where + ": point " + std::to_string(p + 1) +
                             " has an infinite Z or M");
          }
          builder.vertex(x, y, z, m);
        }
      }
    } else if (type != 0) {
      const char* skipped = SkippedName(type);
      if (!skipped) throw InputError(where + ": unknown shape type " + std::to_string(type));
      if (options.strict) {
        throw InputError(where + ": " + skipped + " is not a line (--strict takes lines only)");
      }
      result.skipped.add(skipped);
    }
    // Only a record that added a feature takes a .dbf row; null and skipped shapes just use up
    // their number.
    if (dbf && table.featureIds.size() > featuresBefore) {
      if (record >= dbf->records()) {
        throw InputError(shown + ": has more records than its .dbf's " +
                         std::to_string(dbf->records()));
      }
      // The feature just added is the last one, so its values are replaced whole.
      table.values.back() = dbf->row(record);
    }
  }
  // Records without a feature were not compared with the .dbf above, and a .dbf that is too long
  // shows only at the end.
  if (dbf && record != dbf->records()) {
    throw InputError(shown + ": has " + std::to_string(record) + " records, its .dbf " +
                     std::to_string(dbf->records()));
  }
  // Must follow the loop, since reading rows adds to what the .dbf has to report.
  if (dbf) result.warnings = dbf->warnings();
  return result;
}

}  // namespace io::shapefile
