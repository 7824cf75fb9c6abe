// NodeSegments against GEOS's noding on inputs where GEOS is exact: integer
// coordinates on a small lattice, axis-parallel and diagonal segments, so that
// every crossing and every end on an interior is a lattice or half-lattice
// point. The two must give the same pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "geometry/node_segments.h"
#include "testing/geos_node.h"
#include "testing/random_lines.h"

namespace {

using geometry::Segment;
using testing_inputs::LineSeg;

std::vector<testing_inputs::Piece> Pieces(const geometry::NodedSegments& noded) {
  std::vector<testing_inputs::Piece> pieces;
  for (const Segment& s : noded.segments)
    pieces.push_back(testing_inputs::Undirected(s.pts[0], s.pts[1]));
  std::sort(pieces.begin(), pieces.end());
  return pieces;
}

TEST(NodeSegmentsAgainstGeos, SameDecompositionOnLatticeInputs) {
  std::mt19937 random(4242);
  for (int trial = 0; trial < 200; ++trial) {
    const int side = 3 + static_cast<int>(random() % 8);
    const int count = 1 + static_cast<int>(random() % 40);
    std::vector<Segment> input;
    for (int k = 0; k < count; ++k) {
      const double x = random() % side, y = random() % side;
      const double length = 1 + random() % side;
      switch (random() % 4) {
        case 0:
          input.push_back(LineSeg(x, y, x + length, y));
          break;
        case 1:
          input.push_back(LineSeg(x, y, x, y + length));
          break;
        case 2:
          input.push_back(LineSeg(x, y, x + length, y + length));
          break;
        default:
          input.push_back(LineSeg(x + length, y, x, y + length));
          break;
      }
      if (random() % 2 == 0) std::swap(input.back().pts[0], input.back().pts[1]);
    }
    geometry::NodeOptions options;
    options.crossings = true;
    const std::vector<testing_inputs::Piece> ours = Pieces(geometry::NodeSegments(input, options));
    const std::vector<testing_inputs::Piece> theirs = testing_inputs::GeosNoder(input).Pieces();
    ASSERT_EQ(ours, theirs) << "trial " << trial << ", " << input.size() << " segments";
  }
}

}  // namespace
