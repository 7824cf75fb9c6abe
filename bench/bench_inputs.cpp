/*
 * Builds repeatable inputs for the joining benchmarks and measures them. Two generators lay out
 * segments in a regular pattern, then shuffle them and turn some round with fixed seeds, so runs
 * with the same standard library get the same input. The other two functions take such a list: one
 * interns its rounded end points as a baseline, the other counts how many segment ends meet at
 * each point.
 */
#include "bench/bench_inputs.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <utility>

#include "geometry/geometry.h"
#include "geometry/point_key_table.h"
#include "geometry/rounding.h"

namespace bench {

using geometry::LineSegment;
using geometry::MakePoint;

// chainLength must not be zero, since it divides the index; the last chain is shorter when count
// is not a multiple of it.
std::vector<LineSegment> ShuffledChains(std::size_t count, std::size_t chainLength) {
  std::vector<LineSegment> segments;
  segments.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // A zigzag on its own band of rows keeps every chain's points apart.
    const std::size_t chain = i / chainLength;
    const std::size_t step = i % chainLength;
    // Rows band and band + 1 are used, so a row stays empty between chains. With chainLength 200,
    // segment 205 is step 5 of chain 1 and runs from (5, 4) to (6, 3).
    const float band = static_cast<float>(3 * chain);
    auto at = [&](std::size_t t) {
      return MakePoint(static_cast<float>(t), band + static_cast<float>(t % 2), 0.0f);
    };
    segments.push_back(LineSegment{{at(step), at(step + 1)}});
  }
  std::mt19937 random(42);
  std::shuffle(segments.begin(), segments.end(), random);
  for (std::size_t i = 0; i < segments.size(); i += 2) {
    std::swap(segments[i].pts[0], segments[i].pts[1]);
  }
  return segments;
}

std::vector<LineSegment> LatticeSoup(std::size_t count) {
  // A lattice of side s has about 2 s^2 edges; taking about half of them leaves
  // a third of the points with three or four.
  const auto side = static_cast<std::size_t>(std::ceil(std::sqrt(count / 1.02)));
  std::vector<LineSegment> edges;
  for (std::size_t x = 0; x < side; ++x) {
    for (std::size_t y = 0; y < side; ++y) {
      const auto point = [](std::size_t px, std::size_t py) {
        return MakePoint(static_cast<float>(px), static_cast<float>(py), 0.0f);
      };
      if (x + 1 < side) edges.push_back(LineSegment{{point(x, y), point(x + 1, y)}});
      if (y + 1 < side) edges.push_back(LineSegment{{point(x, y), point(x, y + 1)}});
    }
  }
  std::mt19937 random(7);
  std::shuffle(edges.begin(), edges.end(), random);
  // The min keeps resize from padding with blank segments: a count of 1 gives side 1, which has no
  // edges.
  edges.resize(std::min(count, edges.size()));
  for (LineSegment& edge : edges) {
    if (random() % 2) std::swap(edge.pts[0], edge.pts[1]);
  }
  return edges;
}

std::size_t HashKeysFloor(const std::vector<LineSegment>& segments) {
  // Two ends per segment bound the number of distinct keys.
  geometry::PointKeyTable table(2 * segments.size());
  for (const LineSegment& s : segments) {
    for (const auto& p : s.pts) {
      table.Intern({geometry::CanonicalBits(geometry::RoundToDecimals(p.x)),
                    geometry::CanonicalBits(geometry::RoundToDecimals(p.y))});
    }
  }
  return table.size();
}

double JunctionShare(const std::vector<LineSegment>& segments) {
  // Keyed by exact, unrounded x and y; z is ignored.
  std::map<std::pair<float, float>, int> degree;
  for (const LineSegment& s : segments) {
    ++degree[{s.pts[0].x, s.pts[0].y}];
    ++degree[{s.pts[1].x, s.pts[1].y}];
  }
  const auto junctions =
      std::count_if(degree.begin(), degree.end(), [](const auto& d) { return d.second >= 3; });
  // Three segments sharing one end give 1 junction among 4 points, 0.25; no segments give 0
  // instead of dividing by zero.
  return degree.empty() ? 0.0 : static_cast<double>(junctions) / static_cast<double>(degree.size());
}

}  // namespace bench
