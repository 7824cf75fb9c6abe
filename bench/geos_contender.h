// GEOS's LineMerger as a contender, behind a small interface so that the
// benchmark builds without GEOS.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "geometry/records.h"

namespace bench {

// The segments as GEOS line strings, built once outside the timed loop.
class GeosLines {
 public:
  explicit GeosLines(const std::vector<geometry::LineSegment>& segments);
  ~GeosLines();
  // Merges the lines with LineMerger and returns the count of merged lines.
  std::size_t Merge() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bench
