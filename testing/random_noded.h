// Random noded segments for the polygon building's tests and benchmarks: a
// random share of the edges of a lattice (its unit edges and at most one
// diagonal a cell), and in cells without a diagonal an island (a square,
// perhaps with a square inside it) or a triangle on the cell's corner, so
// that segments meet only at their ends however many there are; shuffled
// and turned at random, with repeats and zero-length segments when asked.
// Every coordinate is base + step * (a multiple of 1/8).
#pragma once

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

#include "geometry/records.h"

namespace testing_inputs {

struct NodedShape {
  int columns = 4, rows = 4;  // cells
  double keep = 0.6;          // share of the unit edges kept
  double diagonals = 0.2;     // share of the cells given a diagonal
  double islands = 0;         // share of the other cells given an island or a corner triangle
  double base = 0, step = 1;  // lattice point i is base + step * i
  bool repeats = false;       // add repeated and zero-length segments
};

template <typename Random>
std::vector<geometry::Segment> RandomNoded(Random& random, const NodedShape& shape) {
  std::uniform_real_distribution<double> unit(0, 1);
  auto at = [&](double i, double j) {
    return geometry::Coord{shape.base + shape.step * i, shape.base + shape.step * j};
  };
  std::vector<geometry::Segment> out;
  auto add = [&](geometry::Coord a, geometry::Coord b) {
    if (unit(random) < 0.5) std::swap(a, b);
    out.push_back({{a, b}});
  };
  for (int i = 0; i <= shape.columns; ++i) {
    for (int j = 0; j <= shape.rows; ++j) {
      if (i < shape.columns && unit(random) < shape.keep) add(at(i, j), at(i + 1, j));
      if (j < shape.rows && unit(random) < shape.keep) add(at(i, j), at(i, j + 1));
      if (i == shape.columns || j == shape.rows) continue;
      if (unit(random) < shape.diagonals) {
        if (unit(random) < 0.5) {
          add(at(i, j), at(i + 1, j + 1));
        } else {
          add(at(i + 1, j), at(i, j + 1));
        }
      } else if (unit(random) < shape.islands) {
        auto ring = [&](std::initializer_list<geometry::Coord> points) {
          const geometry::Coord* last = std::data(points) + points.size() - 1;
          for (const geometry::Coord& p : points) {
            add(*last, p);
            last = &p;
          }
        };
        auto square = [&](double from, double to) {
          ring({at(i + from, j + from), at(i + to, j + from), at(i + to, j + to),
                at(i + from, j + to)});
        };
        if (unit(random) < 0.7) {
          square(0.25, 0.75);
          if (unit(random) < 0.5) square(0.375, 0.625);
        } else {
          ring({at(i, j), at(i + 0.5, j + 0.25), at(i + 0.25, j + 0.5)});
        }
      }
    }
  }
  if (shape.repeats && !out.empty()) {
    for (int k = 0; k < 3; ++k) {
      const geometry::Segment s = out[random() % out.size()];
      out.push_back({{s.pts[1], s.pts[0]}});
      out.push_back({{s.pts[0], s.pts[0]}});
    }
  }
  std::shuffle(out.begin(), out.end(), random);
  return out;
}

}  // namespace testing_inputs
