// Polygonize against its plain model on noded inputs the fuzzer shapes: the
// first bytes choose the matching, the scale and whether there are groups;
// then every byte adds one piece to a 4 x 4 lattice of cells: a cell's edge,
// one of its diagonals, an island square, a smaller square inside it, a
// triangle on its corner, a repeat of the last segment turned round or a
// zero-length segment. A cell takes one of its diagonals, the islands or the
// triangle, so that the segments meet only at their ends; under decimals or
// the tolerance every end then moves by less than the matching joins.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <vector>

#include "geometry/polygonize.h"
#include "testing/polygonize_model.h"

namespace {

bool Same(const geometry::Polygons& a, const geometry::Polygons& b) {
  if (a.points.size() != b.points.size()) return false;
  for (std::size_t v = 0; v < a.points.size(); ++v) {
    if (std::bit_cast<std::uint64_t>(a.points[v].x) !=
            std::bit_cast<std::uint64_t>(b.points[v].x) ||
        std::bit_cast<std::uint64_t>(a.points[v].y) !=
            std::bit_cast<std::uint64_t>(b.points[v].y)) {
      return false;
    }
  }
  return a.sources == b.sources && a.ringOffsets == b.ringOffsets &&
         a.polygonOffsets == b.polygonOffsets && a.groups == b.groups && a.dangles == b.dangles &&
         a.cutEdges == b.cutEdges;
}

enum Inside : std::uint8_t { kEmpty, kRising, kFalling, kIslands, kTriangle };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // Lattice steps of eight grid units (the pieces sit on eighths of a cell),
  // from small integers to far-out coordinates and tiny steps.
  constexpr double kBases[] = {0.0, 5000000.37, 13.4050123, -2.5e10};
  const std::uint8_t mode = data[0], flags = data[1];
  const int scale = flags & 3;
  const bool grouped = flags & 4;
  geometry::PolygonizeOptions options;
  int decimals = 2;
  double jitter = 0;
  double step = 8 * std::pow(10.0, -decimals);
  if (mode % 3 == 1) {
    decimals = 1 + (mode / 3) % 4;  // ulps far below a tenth of the unit at every scale
    options.decimals = decimals;
    step = 8 * std::pow(10.0, -decimals);
    jitter = std::pow(10.0, -decimals) / 5;
  } else if (mode % 3 == 2) {
    options.tolerance = step / 8 * 0.4;
    jitter = *options.tolerance / 3;
  }
  const double base = options.decimals ? std::round(kBases[scale] * std::pow(10.0, decimals)) /
                                             std::pow(10.0, decimals)
                                       : kBases[scale];
  std::minstd_rand random(static_cast<std::uint32_t>(size * 2654435761u + mode));
  std::uniform_real_distribution<double> move(-jitter, jitter);
  auto at = [&](double i, double j) {
    geometry::Coord p{base + step * i, base + step * j};
    if (jitter > 0) {
      p.x += move(random);
      p.y += move(random);
    }
    return p;
  };
  std::vector<geometry::Segment> segments;
  std::vector<std::uint32_t> groups;
  Inside inside[16] = {};
  auto add = [&](geometry::Coord a, geometry::Coord b, std::uint8_t byte) {
    segments.push_back({{a, b}});
    if (grouped) groups.push_back(byte & 1);
  };
  auto ring = [&](std::initializer_list<std::pair<double, double>> corners, std::uint8_t byte) {
    const auto* last = std::data(corners) + corners.size() - 1;
    for (const auto& c : corners) {
      add(at(last->first, last->second), at(c.first, c.second), byte);
      last = &c;
    }
  };
  for (std::size_t k = 2; k < size && segments.size() < 60; ++k) {
    const std::uint8_t byte = data[k];
    const int cell = byte & 15, kind = byte >> 4;
    const double i = cell % 4, j = cell / 4;
    // A cell's inside holds one kind of piece (a piece twice is a repeat).
    auto claim = [&](Inside what) {
      if (inside[cell] == kEmpty) inside[cell] = what;
      return inside[cell] == what;
    };
    switch (kind) {
      case 0:
      case 1:
        add(at(i, j), at(i + 1, j), byte);
        break;
      case 2:
      case 3:
        add(at(i, j + 1), at(i, j), byte);
        break;
      case 4:
        add(at(i + 1, j + 1), at(i, j + 1), byte);
        break;
      case 5:
        add(at(i + 1, j), at(i + 1, j + 1), byte);
        break;
      case 6:
        if (claim(kRising)) add(at(i, j), at(i + 1, j + 1), byte);
        break;
      case 7:
        if (claim(kFalling)) add(at(i + 1, j), at(i, j + 1), byte);
        break;
      case 8:
        if (claim(kIslands))
          ring({{i + 0.25, j + 0.25},
                {i + 0.75, j + 0.25},
                {i + 0.75, j + 0.75},
                {i + 0.25, j + 0.75}},
               byte);
        break;
      case 9:
        if (claim(kIslands))
          ring({{i + 0.375, j + 0.625},
                {i + 0.625, j + 0.625},
                {i + 0.625, j + 0.375},
                {i + 0.375, j + 0.375}},
               byte);
        break;
      case 10:
        if (claim(kTriangle)) ring({{i, j}, {i + 0.5, j + 0.25}, {i + 0.25, j + 0.5}}, byte);
        break;
      case 11:
        if (!segments.empty()) {
          const geometry::Segment s = segments.back();
          add(s.pts[1], s.pts[0], byte);
        }
        break;
      case 12:
        add(at(i, j), at(i, j), byte);
        break;
      default:
        add(at(i, j), at(i + 1, j), byte);
        add(at(i + 1, j), at(i + 1, j + 1), byte);
        break;
    }
  }
  const geometry::Polygons fast = geometry::Polygonize(segments, options, groups);
  if (!Same(fast, model::PolygonizeModel(segments, options, groups))) std::abort();
  return 0;
}
