// What every reader of the tool shares: numbers read from text, places in the
// input worked out from a byte offset only when there is an error to report,
// tokens quoted safely in messages, and the building of the segment table.
#pragma once

#include <fast_float/fast_float.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "io/readers.h"
#include "io/segment_table.h"

namespace io::detail {

inline constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

// The text without a UTF-8 byte order mark, which editors hide and some
// programs write first; offsets and columns then count from after it.
inline std::string_view WithoutByteOrderMark(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

// "LINE:COLUMN" (both from 1, the column in bytes) of a byte offset.
std::string LineAndColumn(std::string_view text, std::size_t offset);

// An InputError "NAME:LINE:COLUMN: message" at byte `offset` of `text`.
[[noreturn]] void FailAt(const std::string& name, std::string_view text, std::size_t offset,
                         const std::string& message);

// The CRS code ("EPSG:25832", "OGC:CRS84") that a CRS's name gives:
// "urn:ogc:def:crs:AUTHORITY:[VERSION]:CODE", the OGC's address
// "http://www.opengis.net/def/crs/AUTHORITY/VERSION/CODE", "AUTHORITY:CODE",
// or a compound "urn:ogc:def:crs,crs:EPSG::25832,crs:EPSG::7837" as
// "EPSG:25832+7837" (its parts of one authority). Empty unless it is an
// authority's plain name and codes: nothing a CRS library would fetch or open.
std::string CrsCodeOfName(std::string_view name);

// A token of the input for a message: quoted, at most about 40 bytes (then
// "..."), and every byte that is not printable ASCII written as \xNN, so that
// neither a huge field nor a NUL or control byte spoils the message.
std::string Quoted(std::string_view token);
// The same without the quotes, for a number named in a message.
std::string Printable(std::string_view token);

// Reads the number at the start of [first, last) into `value` and returns its
// length, 0 when there is none. One leading '+' is taken, as exported data
// often has it, but only before a digit or a point ("+-1" is no number).
// "nan" and "inf" are numbers here; callers decide whether they may be.
inline std::size_t ParseNumber(const char* first, const char* last, double& value) {
  const char* start = first;
  if (first != last && *first == '+') {
    ++first;
    if (first == last || !((*first >= '0' && *first <= '9') || *first == '.')) return 0;
  }
  const auto result = fast_float::from_chars(first, last, value);
  if (result.ec != std::errc() || result.ptr == first) return 0;
  return static_cast<std::size_t>(result.ptr - start);
}

// Whether all of `text` is one number, and which.
inline bool IsWholeNumber(std::string_view text, double& value) {
  return !text.empty() && ParseNumber(text.data(), text.data() + text.size(), value) == text.size();
}

// Z and M may be NaN, the missing value that GEOS and JTS write; no
// coordinate may be infinite.
inline bool IsValidZOrM(double value) {
  return !std::isinf(value);
}

// Builds a SegmentTable from paths of vertices: consecutive vertices of a
// path are a segment. Z and M columns appear once an input geometry has them,
// with NaN for the ends of geometries that had not.
class TableBuilder {
 public:
  explicit TableBuilder(SegmentTable& table) : table_(table) {}

  void useZ() {
    if (table_.hasZ) return;
    table_.hasZ = true;
    table_.z.assign(2 * table_.segments.size(), kNoValue);
  }
  void useM() {
    if (table_.hasM) return;
    table_.hasM = true;
    table_.m.assign(2 * table_.segments.size(), kNoValue);
  }

  // The following segments belong to the input feature `id`; the feature is
  // entered only once it has a segment.
  void startFeature(std::int64_t id) {
    pendingId_ = id;
    pending_ = true;
    havePrevious_ = false;
  }
  // The next vertex starts a new path of the same feature.
  void startPath() { havePrevious_ = false; }

  void vertex(double x, double y, double z = kNoValue, double m = kNoValue) {
    if (havePrevious_) {
      if (pending_) {
        table_.featureIds.push_back(pendingId_);
        table_.values.emplace_back();
        pending_ = false;
      }
      table_.segments.push_back(geometry::Segment{{previous_, geometry::Coord{x, y}}});
      table_.feature.push_back(table_.featureIds.size() - 1);
      if (table_.hasZ) {
        table_.z.push_back(previousZ_);
        table_.z.push_back(z);
      }
      if (table_.hasM) {
        table_.m.push_back(previousM_);
        table_.m.push_back(m);
      }
    }
    previous_ = {x, y};
    previousZ_ = z;
    previousM_ = m;
    havePrevious_ = true;
  }

 private:
  SegmentTable& table_;
  geometry::Coord previous_{0, 0};
  double previousZ_ = kNoValue;
  double previousM_ = kNoValue;
  bool havePrevious_ = false;
  bool pending_ = false;
  std::int64_t pendingId_ = 0;
};

}  // namespace io::detail
