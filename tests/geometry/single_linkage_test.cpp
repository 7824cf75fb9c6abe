/*
 * Tests LinkWithin, which joins points within d of each other, directly or through a chain, and
 * gives each point the root of its cluster. Small inputs are compared root by root with AllPairs,
 * a brute-force reference; large ones are checked by their number of clusters and by the counters
 * in LinkWork. Crowds supplies the generators for both sizes, so a shape has to keep its cluster
 * count as n grows.
 */
#include "geometry/detail/single_linkage.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "geometry/detail/exact_distance.h"

namespace {

using geometry::Coord;
using geometry::detail::LinkWithin;
using geometry::detail::LinkWork;

// Inputs that crowd many points into few cells of the grid, n points each.
struct Crowd {
  const char* name;
  double d;
  std::function<std::vector<Coord>(std::size_t n)> make;
  std::size_t clusters;  // how many the input has, whatever n
};

// Points on the boundary of the region within r of the segment (0, 0)-(0, h),
// on its right half: an upper arc, a vertical side, a lower arc.
std::vector<Coord> HalfStadium(std::size_t n, double r, double h, double side,
                               std::size_t pulledIn = SIZE_MAX) {
  // The angle runs from the bottom to the top. Its middle stretch, within 0.05 of 0, is spread
  // evenly over the vertical side, so y goes from 0 to h there; the rest gives the two arcs, the
  // upper one shifted by h.
  std::vector<Coord> out;
  for (std::size_t i = 0; i < n; ++i) {
    // Moves just this one point inside a reach of 1. The default SIZE_MAX matches no index.
    if (i == pulledIn) r = 0.99;
    const double t = (static_cast<double>(i) + 0.5) / static_cast<double>(n);
    const double angle = (t * 2 - 1) * std::numbers::pi / 2;  // -pi/2 to pi/2
    if (std::abs(angle) < 0.05) {
      out.push_back({side * r, h * (angle + 0.05) / 0.1});
    } else {
      out.push_back({side * r * std::cos(angle), (angle > 0 ? h : 0) + r * std::sin(angle)});
    }
    // Goes back to a fixed radius and not to the argument, so a caller that names a pulledIn point
    // has to pass r = 1 + 2^-30.
    if (i == pulledIn) r = 1 + 0x1p-30;
  }
  return out;
}

const std::vector<Crowd>& Crowds() {
  static const std::vector<Crowd> crowds = {
      {"a hub: every end a nanometre from the next, two hubs 5 apart", 1.0,
       [](std::size_t n) {
         std::vector<Coord> out;
         for (std::size_t i = 0; i < n / 2; ++i) {
           const double x = static_cast<double>(i) * 1e-9;
           out.push_back({x, 0});
           out.push_back({x + 5, 0});
         }
         return out;
       },
       2},
      {"a crowded segment ringed by a crowd just out of reach, in cells all round it", 1.0,
       [](std::size_t n) {
         std::vector<Coord> out;
         // i stays below n / 2, so y stays below 0.05, the h given to HalfStadium. Each ring point
         // is therefore more than 1 from each point of the segment.
         for (std::size_t i = 0; i < n / 2; ++i) {
           out.push_back({0, 0.1 * static_cast<double>(i) / static_cast<double>(n)});
         }
         const double r = 1 + 0x1p-30;
         for (const Coord& c : HalfStadium(n / 4, r, 0.05, 1)) out.push_back(c);
         // The argument is evaluated once, before the loop adds anything, so this half takes what
         // is left and the total is n, also when n is not a multiple of 4.
         for (const Coord& c : HalfStadium(n - out.size(), r, 0.05, -1)) out.push_back(c);
         return out;
       },
       2},
      {"the same ring with one end on it pulled within reach of the crowd", 1.0,
       [](std::size_t n) {
         std::vector<Coord> out;
         for (std::size_t i = 0; i < n / 2; ++i) {
           out.push_back({0, 0.1 * static_cast<double>(i) / static_cast<double>(n)});
         }
         const double r = 1 + 0x1p-30;
         // For n = 1200 the index is 300 - 109 = 191, on the upper arc. That point lies about 0.99
         // from the top of the crowd and ties ring and crowd into one cluster.
         for (const Coord& c : HalfStadium(n / 4, r, 0.05, 1, n / 4 - n / 11)) out.push_back(c);
         for (const Coord& c : HalfStadium(n - out.size(), r, 0.05, -1)) out.push_back(c);
         return out;
       },
       1},
      {"two chains across cells, 0.99 d steps, lines just over d apart", 1.0,
       [](std::size_t n) {
         std::vector<Coord> out;
         for (std::size_t i = 0; i < n / 2; ++i) {
           // A step is 0.7 * sqrt(2), about 0.99, within d. The lines y = x and y = x + 1.5 are
           // 1.5 / sqrt(2), about 1.06, apart, so the chains never meet.
           const double t = 0.7 * static_cast<double>(i);
           out.push_back({t, t});
           out.push_back({t, t + 1.5});
         }
         return out;
       },
       2},
      {"a crowded square four d wide", 1.0,
       [](std::size_t n) {
         std::mt19937 random(1);
         std::uniform_real_distribution<double> at(0, 4);
         std::vector<Coord> out;
         for (std::size_t i = 0; i < n; ++i) out.push_back({at(random), at(random)});
         return out;
       },
       1},
      {"a lattice just too wide to link, one point a cell", 0x1p-20,
       [](std::size_t n) {
         std::vector<Coord> out;
         const auto side = static_cast<std::size_t>(std::sqrt(static_cast<double>(n)));
         // The products have to be exact: a rounded one could bring two neighbours, only one part
         // in 2^30 too far apart, within d.
         const double step = 0x1p-20 * (1 + 0x1p-30);  // i * step exact
         for (std::size_t i = 0; i < n; ++i) {
           out.push_back(
               {step * static_cast<double>(i % side), step * static_cast<double>(i / side)});
         }
         return out;
       },
       0},  // every point alone
  };
  return crowds;
}

// The clusters by testing every pair.
std::vector<std::uint32_t> AllPairs(const std::vector<Coord>& points, double d) {
  std::vector<std::uint32_t> root(points.size());
  for (std::uint32_t p = 0; p < points.size(); ++p) {
    // Each point starts as its own cluster and is then tested against the earlier ones. Merging
    // keeps the smaller label, so a root ends up as the lowest index in its cluster, and
    // LinkWithin has to choose the same one.
    root[p] = p;
    for (std::uint32_t q = 0; q < p; ++q) {
      if (!geometry::detail::WithinDistance(points[p].x, points[p].y, points[q].x, points[q].y,
                                            d)) {
        continue;
      }
      // Copies, because the loop below overwrites root[p] or root[q] while it still needs both
      // labels.
      const std::uint32_t a = root[p], b = root[q];
      // Entries after p still hold 0. They stay untouched, since the larger of two different
      // labels is above 0.
      for (std::uint32_t& r : root) {
        if (r == std::max(a, b)) r = std::min(a, b);
      }
    }
  }
  return root;
}

TEST(LinkWithin, CrowdedCellsLinkAsEveryPairWould) {
  for (const Crowd& crowd : Crowds()) {
    // 1200 points mean 1200 * 1199 / 2 = 719400 pairs, few enough for the brute-force check.
    const std::vector<Coord> points = crowd.make(1200);
    const std::vector<std::uint32_t> roots = LinkWithin(points, {}, crowd.d);
    EXPECT_EQ(roots, AllPairs(points, crowd.d)) << crowd.name;
    const std::size_t clusters = std::set<std::uint32_t>(roots.begin(), roots.end()).size();
    EXPECT_EQ(clusters, crowd.clusters == 0 ? points.size() : crowd.clusters) << crowd.name;
  }
}

TEST(LinkWithin, TwoCellsLinkedByOnePairAsEveryPairWould) {
  // Two diagonal neighbours with too many pairs to test each, whose points
  // are so far apart on y that some discs do not reach; and the same turned.
  struct Pair {
    const char* name;
    std::vector<Coord> points;
    std::size_t clusters;
  };
  // In the first case the only link is (0.45, 0.3) to (0.5, -0.6), about 0.90 apart. The second
  // lowers that point to y = -0.72, which is 1.02 below, and the clusters part.
  const std::vector<Pair> cases = {
      {"right of and below the crowd, a point no disc reaches between points only the "
       "lowest disc reaches",
       {{0.45, 0.3},
        {0.3, 0.45},
        {0.2, 0.48},
        {0.1, 0.46},
        {0.4, 0.47},
        {0.55, -0.95},
        {0.6, -0.9},
        {0.7, -0.8},
        {0.8, -0.65},
        {0.5, -0.6}},
       1},
      {"the same, the linking point moved out of reach",
       {{0.45, 0.3},
        {0.3, 0.45},
        {0.2, 0.48},
        {0.1, 0.46},
        {0.4, 0.47},
        {0.55, -0.95},
        {0.6, -0.9},
        {0.7, -0.8},
        {0.8, -0.65},
        {0.5, -0.72}},
       2},
      {"above the crowd, only the disc of the highest point reaches",
       {{0.1, 0.3},
        {0.2, 0.4},
        {0.3, 0.45},
        {0.05, 0.42},
        {0.4, 0.1},
        {0.1, 1.4},
        {0.15, 1.35},
        {0.2, 1.3},
        {0.25, 1.2},
        {0.45, 1.1}},
       1},
  };
  for (const Pair& c : cases) {
    for (const bool turned : {false, true}) {
      std::vector<Coord> points = c.points;
      if (turned) {
        // Swapping x and y keeps each distance, so the expected count holds, but the points now
        // lie apart on x.
        for (Coord& p : points) std::swap(p.x, p.y);
      }
      const std::vector<std::uint32_t> roots = LinkWithin(points, {}, 1.0);
      EXPECT_EQ(roots, AllPairs(points, 1.0)) << c.name << (turned ? ", turned" : "");
      EXPECT_EQ(std::set<std::uint32_t>(roots.begin(), roots.end()).size(), c.clusters)
          << c.name << (turned ? ", turned" : "");
    }
  }
}

TEST(LinkWithin, WorkGrowsAsNLogNHoweverThePointsCrowd) {
  // Counted tests, not time: all pairs of 2^16 points would be 2^31 tests.
  constexpr std::size_t kN = std::size_t{1} << 16;
  for (const Crowd& crowd : Crowds()) {
    const std::vector<Coord> points = crowd.make(kN);
    LinkWork work;
    const std::vector<std::uint32_t> roots = LinkWithin(points, {}, crowd.d, &work);
    const std::size_t clusters = std::set<std::uint32_t>(roots.begin(), roots.end()).size();
    // Comparing with AllPairs would cost the 2^31 tests itself, so only the number of clusters is
    // checked at this size.
    EXPECT_EQ(clusters, crowd.clusters == 0 ? points.size() : crowd.clusters) << crowd.name;
    const double n = static_cast<double>(points.size());
    const double tests = static_cast<double>(work.distanceTests + work.reachTests);
    // For 2^16 points the bound is 8 * 65536 * 16 = 8388608 tests, 1/256 of all pairs. Both kinds
    // are summed, so work moved from one to the other still counts.
    EXPECT_LE(tests, 8 * n * std::log2(n)) << crowd.name << ": " << work.distanceTests
                                           << " distance and " << work.reachTests << " reach tests";
    EXPECT_LE(static_cast<double>(work.cellProbes), 32 * n) << crowd.name;
  }
}

}  // namespace
