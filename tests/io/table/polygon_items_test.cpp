// The table after noding and the pieces that make polygons a drawing's items:
// each noded piece's feature, Z and M; each polygon's first segment; the
// lines left over joined on their own, named by the whole table's positions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "io/table/noded_table.h"
#include "io/table/polygon_items.h"

namespace {

using geometry::Coord;
using geometry::NodedSegments;
using geometry::Segment;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// NaN equals NaN: a missing value is what is expected of it.
void ExpectValues(const std::vector<double>& actual, const std::vector<double>& expected,
                  const char* what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t e = 0; e < expected.size(); ++e) {
    if (std::isnan(expected[e])) {
      EXPECT_TRUE(std::isnan(actual[e])) << what << " of end " << e << ": " << actual[e];
    } else {
      EXPECT_EQ(actual[e], expected[e]) << what << " of end " << e;
    }
  }
}

// Segment A (0,0)-(10,0) with Z 0 to 10 crosses B (5,-5)-(5,5) with Z 100 to
// 200; C (20,0)-(30,0) has no Z and D (25,0)-(25,5) ends on it, a T.
TEST(NodedTable, PiecesKeepTheirOriginsFeatureAndTheirEndsValues) {
  io::SegmentTable table;
  table.segments = {{{Coord{0, 0}, Coord{10, 0}}},
                    {{Coord{5, -5}, Coord{5, 5}}},
                    {{Coord{20, 0}, Coord{30, 0}}},
                    {{Coord{25, 0}, Coord{25, 5}}}};
  table.hasZ = table.hasM = true;
  table.z = {0, 10, 100, 200, kNaN, kNaN, 7, 8};
  table.m = {1, 2, kNaN, 4, 5, 6, 7, 8};
  table.feature = {0, 1, 1, 2};
  table.featureIds = {10, 11, 12};
  table.values = {{std::int64_t{1}}, {std::int64_t{2}}, {std::int64_t{3}}};
  table.fields = {{"n", io::Field::Type::kInteger}};
  table.crsCode = "EPSG:25832";

  constexpr std::size_t kNew = NodedSegments::kNewPoint;
  NodedSegments noded;
  noded.segments = {{{Coord{0, 0}, Coord{5, 0}}},   {{Coord{5, 0}, Coord{10, 0}}},
                    {{Coord{5, -5}, Coord{5, 0}}},  {{Coord{5, 0}, Coord{5, 5}}},
                    {{Coord{20, 0}, Coord{25, 0}}}, {{Coord{25, 0}, Coord{30, 0}}},
                    {{Coord{25, 0}, Coord{25, 5}}}};
  noded.origins = {0, 0, 1, 1, 2, 2, 3};
  noded.endSources = {0, kNew, kNew, 1, 2, kNew, kNew, 3, 4, 6, 6, 5, 6, 7};
  const std::vector<std::uint32_t> groups = {4, 5, 5, 6};

  const io::SegmentTable result = io::NodedTable(std::move(table), noded);
  EXPECT_EQ(result.feature, (std::vector<std::size_t>{0, 0, 1, 1, 1, 1, 2}));
  // The crossing's Z along each origin (5 along A, 150 along B); none along
  // C, which has none; the T's point is D's end, with D's Z and M.
  ExpectValues(result.z, {0, 5, 5, 10, 100, 150, 150, 200, kNaN, 7, 7, kNaN, 7, 8}, "Z");
  ExpectValues(result.m, {1, kNaN, kNaN, 2, kNaN, kNaN, kNaN, 4, 5, 7, 7, 6, 7, 8}, "M");
  EXPECT_EQ(result.featureIds, (std::vector<std::int64_t>{10, 11, 12}));
  EXPECT_EQ(result.values.size(), 3u);
  EXPECT_EQ(result.crsCode, "EPSG:25832");
  EXPECT_EQ(io::NodedGroups(groups, noded), (std::vector<std::uint32_t>{4, 4, 5, 5, 5, 5, 6}));
  EXPECT_TRUE(io::NodedGroups({}, noded).empty());
}

// A square whose first corner is first met by a dangle, and whose right side
// is drawn twice: the square's first segment is its earliest edge, not the
// dangle that gives the corner its vertex, nor the repeat.
TEST(ShellSegments, APolygonsFirstSegmentIsTheEarliestEdgeOfItsShell) {
  const std::vector<Segment> segments = {
      {{Coord{0, 0}, Coord{-5, 0}}},    // 0: the dangle
      {{Coord{10, 10}, Coord{10, 0}}},  // 1: the right side
      {{Coord{0, 0}, Coord{10, 0}}},    // 2: the bottom
      {{Coord{10, 10}, Coord{0, 10}}},  // 3: the top
      {{Coord{0, 10}, Coord{0, 0}}},    // 4: the left side
      {{Coord{10, 0}, Coord{10, 10}}},  // 5: the right side again, reversed
  };
  geometry::Polygons polygons;
  polygons.points = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  polygons.sources = {0, 3, 2, 7, 0};
  polygons.ringOffsets = {0, 5};
  polygons.polygonOffsets = {0, 1};
  EXPECT_EQ(io::ShellSegments(polygons, segments, geometry::EndKeys(segments)),
            (std::vector<std::size_t>{1}));
  // Under decimals the ends match rounded, as polygon building matches them:
  // the bottom corner's vertex is a second dangle's end, 10.001 rounded.
  const std::vector<Segment> noisy = {
      {{Coord{0, 0}, Coord{-5, 0}}},       // 0: a dangle
      {{Coord{10.001, 0}, Coord{15, 0}}},  // 1: a dangle
      {{Coord{0, 0}, Coord{10, 0}}},       // 2: the bottom
      {{Coord{9.999, 0}, Coord{10, 10}}},  // 3: the right side
      {{Coord{10, 10}, Coord{0, 10}}},     // 4: the top
      {{Coord{0, 10}, Coord{0, 0}}},       // 5: the left side
  };
  polygons.sources = {0, 2, 7, 9, 0};
  geometry::LineJoinOptions rounded;
  rounded.decimals = 1;
  EXPECT_EQ(io::ShellSegments(polygons, noisy, geometry::EndKeys(noisy, rounded)),
            (std::vector<std::size_t>{2}));
}

// A 2-D dangle gives the square's first corner its point; its Z comes from
// the earliest end there that has one, its M from the earliest with an M.
TEST(GiveRingsTheirValues, AVertexWithoutValuesTakesThoseOfTheEarliestEndThatHasThem) {
  io::SegmentTable table;
  table.segments = {{{Coord{0, 0}, Coord{-5, 0}}},
                    {{Coord{0, 0}, Coord{10, 0}}},
                    {{Coord{10, 0}, Coord{10, 10}}},
                    {{Coord{10, 10}, Coord{0, 10}}},
                    {{Coord{0, 10}, Coord{0, 0}}}};
  table.hasZ = table.hasM = true;
  table.z = {kNaN, kNaN, 1, 2, 2, 3, 3, 4, 4, 1};
  table.m = {kNaN, kNaN, kNaN, 20, 20, 30, 30, 40, 40, 50};
  geometry::Polygons polygons;
  polygons.points = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  polygons.sources = {0, 3, 5, 7, 0};
  polygons.ringOffsets = {0, 5};
  polygons.polygonOffsets = {0, 1};
  io::GiveRingsTheirValues(table, geometry::EndKeys(table.segments), polygons);
  EXPECT_EQ(polygons.sources, (std::vector<std::size_t>{2, 3, 5, 7, 2}));
  EXPECT_EQ(table.z[polygons.sources[0]], 1);
  EXPECT_EQ(table.m[polygons.sources[0]], 50) << "the corner's one M, of the last segment's end";
  EXPECT_EQ(table.m[3], 20) << "a vertex with its values keeps them";
}

// The lines left over join among themselves alone; their sources and segments
// are the whole table's, and their M follows the whole table's ends.
TEST(JoinSubset, TheLinesLeftOverAreNamedByTheWholeTable) {
  io::SegmentTable table;
  table.segments = {{{Coord{0, 0}, Coord{1, 0}}},
                    {{Coord{5, 5}, Coord{6, 6}}},
                    {{Coord{1, 0}, Coord{2, 0}}},
                    {{Coord{6, 6}, Coord{7, 7}}}};
  table.hasM = true;
  table.m = {1, 2, 3, 4, 5, 6, 7, 8};
  geometry::LineJoinOptions options;
  options.provenance = true;
  const std::vector<std::size_t> subset = {1, 3};
  const geometry::JoinedLines lines = io::JoinSubset(table, subset, options, {});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines.sources, (std::vector<std::size_t>{2, 3, 7}));
  EXPECT_EQ(lines.segments, (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(table.m[lines.sources[1]], 4);
  // With groups of the whole table, the subset's own are used.
  const std::vector<std::uint32_t> groups = {0, 0, 0, 1};
  EXPECT_EQ(io::JoinSubset(table, subset, options, groups).size(), 2u);
}

}  // namespace
