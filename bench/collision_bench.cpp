// The joining on points crafted to share slots of the point key table against
// random points. The crafted points collide under the table's former fixed,
// unseeded hash, kept here only to make them and to show what they did to it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/bench_inputs.h"
#include "geometry/join_options.h"
#include "geometry/point_key_table.h"
#include "geometry/rounding.h"

namespace {

using geometry::LineSegment;
using geometry::PointKey;
using Points = std::vector<geometry::Point3D>;

// The point key table's hash before it was seeded.
std::uint64_t FormerFixedHash(const PointKey& key) {
  std::uint64_t h = key.x ^ std::rotl(key.y, 32) ^ 0x9E3779B97F4A7C15ull;
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 31;
  return h;
}

PointKey KeyOf(const geometry::Point3D& p) {
  return {geometry::CanonicalBits(geometry::RoundToDecimals(p.x)),
          geometry::CanonicalBits(geometry::RoundToDecimals(p.y))};
}

// The table for n segments has the least power of two of slots above 4n; 2^20
// slots is the largest here, and its low bits also pick the slots of the
// smaller tables.
constexpr std::uint64_t kLargestTableMask = (1u << 20) - 1;
constexpr std::uint64_t kCraftedWindow = 1u << 12;  // the slots the crafted points start in
constexpr std::uint32_t kSide = 1u << 14;           // of the square of whole-number points

// Whole-number points whose former hash starts in the first kCraftedWindow
// slots of every table: linear probing then puts them all in one run.
Points CraftedPoints(std::size_t count) {
  Points points;
  for (std::uint32_t x = 0; x < kSide && points.size() < count; ++x) {
    for (std::uint32_t y = 0; y < kSide && points.size() < count; ++y) {
      const geometry::Point3D p{static_cast<float>(x), static_cast<float>(y), 0.0f};
      if ((FormerFixedHash(KeyOf(p)) & kLargestTableMask) < kCraftedWindow) points.push_back(p);
    }
  }
  std::mt19937 random(11);
  std::shuffle(points.begin(), points.end(), random);
  return points;
}

// Distinct whole-number points drawn at random from the same square.
Points RandomPoints(std::size_t count) {
  std::mt19937 random(5);
  std::uniform_int_distribution<std::uint32_t> coordinate(0, kSide - 1);
  std::unordered_set<std::uint32_t> taken;
  Points points;
  while (points.size() < count) {
    const std::uint32_t x = coordinate(random), y = coordinate(random);
    if (taken.insert(x * kSide + y).second) {
      points.push_back({static_cast<float>(x), static_cast<float>(y), 0.0f});
    }
  }
  return points;
}

// `count` segments in chains of 200 through consecutive points, shuffled,
// every other one turned round, as the other benchmarks' chains.
std::vector<LineSegment> ChainsThrough(const Points& points, std::size_t count) {
  constexpr std::size_t kChain = 200;
  std::vector<LineSegment> segments;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t first = (i / kChain) * (kChain + 1) + i % kChain;
    segments.push_back(LineSegment{{points.at(first), points.at(first + 1)}});
  }
  std::mt19937 random(42);
  std::shuffle(segments.begin(), segments.end(), random);
  for (std::size_t i = 0; i < segments.size(); i += 2) {
    std::swap(segments[i].pts[0], segments[i].pts[1]);
  }
  return segments;
}

std::size_t PointsFor(std::size_t segments) {
  return segments + segments / 200 + 1;
}

// The floor's interning with the former hash: the same open addressing.
std::size_t FormerHashFloor(const std::vector<LineSegment>& segments) {
  std::size_t capacity = 16;
  while (capacity < 4 * segments.size()) capacity *= 2;
  struct Slot {
    PointKey key;
    bool used;
  };
  std::vector<Slot> slots(capacity, Slot{{}, false});
  std::size_t size = 0;
  for (const LineSegment& s : segments) {
    for (const auto& p : s.pts) {
      const PointKey key = KeyOf(p);
      std::size_t slot = FormerFixedHash(key) & (capacity - 1);
      while (slots[slot].used && !(slots[slot].key == key)) slot = (slot + 1) & (capacity - 1);
      if (!slots[slot].used) slots[slot] = Slot{key, true}, ++size;
    }
  }
  return size;
}

template <typename Run>
void Register(const std::string& name, std::vector<LineSegment> input, Run run) {
  benchmark::RegisterBenchmark(name.c_str(), [input = std::move(input), run](auto& state) {
    for (auto _ : state) benchmark::DoNotOptimize(run(input));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  })->Unit(benchmark::kMillisecond);
}

std::size_t Join(const std::vector<LineSegment>& segments) {
  std::vector<geometry::JoinedPolyline> polylines;
  geometry::JoinSegmentsWith(segments, geometry::JoinOptions{}, polylines);
  return polylines.size();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t largest = 262144;
  const Points crafted = CraftedPoints(PointsFor(largest));
  const Points random = RandomPoints(PointsFor(largest));
  for (const std::size_t n : {65536, 262144}) {
    for (const auto& [kind, points] : {std::pair{"random", &random}, {"crafted", &crafted}}) {
      const std::string suffix = std::string(kind) + "/" + std::to_string(n);
      Register("Join/" + suffix, ChainsThrough(*points, n), Join);
      Register("Floor/" + suffix, ChainsThrough(*points, n), bench::HashKeysFloor);
    }
  }
  // The former hash goes quadratic on the crafted points: 4x the segments, 16x the time.
  for (const std::size_t n : {4096, 16384, 65536}) {
    for (const auto& [kind, points] : {std::pair{"random", &random}, {"crafted", &crafted}}) {
      Register("FormerHashFloor/" + std::string(kind) + "/" + std::to_string(n),
               ChainsThrough(*points, n), FormerHashFloor);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
