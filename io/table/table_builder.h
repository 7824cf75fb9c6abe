// How every reader fills the segment table from paths of vertices.
#pragma once

#include <cstdint>

#include "geometry/join_lines.h"
#include "io/scan/numbers.h"
#include "io/table/segment_table.h"

namespace io {

// Builds a SegmentTable from paths of vertices: consecutive vertices of a
// path are a segment. Z and M columns appear once an input geometry has them,
// with NaN for the ends of geometries that had not.
class TableBuilder {
 public:
  // `valueRows`: whether the features have values (fields), each a row of
  // its own; a reader of geometry alone enters none.
  explicit TableBuilder(SegmentTable& table, bool valueRows = true)
      : table_(table), valueRows_(valueRows) {}

  void useZ() {
    if (table_.hasZ) return;
    table_.hasZ = true;
    table_.z.assign(2 * table_.segments.size(), scan::kNoValue);
  }
  void useM() {
    if (table_.hasM) return;
    table_.hasM = true;
    table_.m.assign(2 * table_.segments.size(), scan::kNoValue);
  }

  // Room for the segments of `bytes` of text, at the fewest bytes a segment
  // takes in practice: a table that grows by doubling frees each smaller
  // block on the way, which the allocator keeps, and a large input's tables
  // would hold half as much again in blocks no longer used. Room reserved
  // and never used costs address space only, which a 32-bit build (the
  // WebAssembly one) has too little of to spend so.
  void reserveFor(std::size_t bytes) {
    constexpr std::size_t kFewestBytesPerSegment = 24;
    if (sizeof(void*) < 8 || bytes < (std::size_t{1} << 20)) return;
    const std::size_t segments = table_.segments.size() + bytes / kFewestBytesPerSegment;
    table_.segments.reserve(segments);
    table_.feature.reserve(segments);
    table_.featureIds.reserve(table_.featureIds.size() + bytes / kFewestBytesPerSegment);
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

  void vertex(double x, double y, double z = scan::kNoValue, double m = scan::kNoValue) {
    if (havePrevious_) {
      if (pending_) {
        table_.featureIds.push_back(pendingId_);
        if (valueRows_) table_.values.emplace_back();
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
  bool valueRows_;
  geometry::Coord previous_{0, 0};
  double previousZ_ = scan::kNoValue;
  double previousM_ = scan::kNoValue;
  bool havePrevious_ = false;
  bool pending_ = false;
  std::int64_t pendingId_ = 0;
};

}  // namespace io
