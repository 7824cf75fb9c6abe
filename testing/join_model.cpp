#include "testing/join_model.h"

#include <charconv>
#include <cstdint>
#include <deque>
#include <map>
#include <stdexcept>
#include <string>

#include "geometry/number_text.h"
#include "geometry/rounding.h"

namespace model {
namespace {

using geometry::LineSegment;
using geometry::Point3D;

// A 16-bit signed counter that fails as the routine's counters do; without
// the limits, a plain counter.
struct Counter {
  bool limited;
  std::int64_t value = 0;

  void increment() {
    if (limited && value == INT16_MAX) throw std::overflow_error("model: 16-bit counter overflow");
    ++value;
  }
};

std::int64_t UpperBound(std::size_t count, bool limited) {
  if (limited && count > static_cast<std::size_t>(INT16_MAX)) {
    throw std::overflow_error("model: upper bound overflows 16 bits");
  }
  return static_cast<std::int64_t>(count);
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  while (true) {
    const auto comma = text.find(',', from);
    fields.push_back(text.substr(from, comma - from));
    if (comma == std::string::npos) return fields;
    from = comma + 1;
  }
}

// Reads the number at the start of a field as a double, stored into a float.
float DecimalParse(const std::string& field) {
  double value = 0;
  std::from_chars(field.data(), field.data() + field.size(), value);
  return static_cast<float>(value);
}

std::string FirstPointKey(const std::string& key) {
  const auto fields = Split(key);
  return Trim(fields.at(0) + "," + fields.at(1));
}

std::string SecondPointKey(const std::string& key) {
  const auto fields = Split(key);
  return Trim(fields.at(2) + "," + fields.at(3));
}

struct PoolEntry {
  std::string key;
  std::size_t segment;
};

struct ChainItem {
  std::string key;  // oriented: where it enters the chain, then where it leaves
  std::size_t segment;
  bool reversed;
};

// One chain extracted: its points, whether its ends met, and its items.
struct Extracted {
  std::vector<Point3D> pts;
  bool closed;
  std::deque<ChainItem> items;
};

// Runs the routine, handing every chain to `sink` as it is extracted, point
// by point, so that an overflow leaves the points written before it.
template <typename Begin, typename Point>
void Run(std::span<const LineSegment> segments, const geometry::JoinOptions& options, bool limited,
         Begin beginPolyline, Point writePoint, std::vector<std::deque<ChainItem>>* itemsOut,
         std::vector<bool>* closedOut) {
  auto coordinateText = [&](float value) {
    return geometry::NumberText(geometry::RoundToDecimals(value, options.decimals));
  };
  // Building the pool; the index that walks the array is 16-bit as well.
  const std::int64_t upper = UpperBound(segments.size() - 1, limited);
  std::deque<PoolEntry> segmentPool;
  std::map<std::string, int> endsAt;
  for (Counter index{limited};; index.increment()) {
    const LineSegment& s = segments[static_cast<std::size_t>(index.value)];
    const std::string key =
        Trim(coordinateText(s.pts[0].x) + "," + coordinateText(s.pts[0].y) + "," +
             coordinateText(s.pts[1].x) + "," + coordinateText(s.pts[1].y));
    segmentPool.push_back({key, static_cast<std::size_t>(index.value)});
    ++endsAt[FirstPointKey(key)];
    ++endsAt[SecondPointKey(key)];
    if (index.value == upper) {
      index.increment();  // the loop's final step, which fails at 32767
      break;
    }
  }
  auto isOpen = [&](const std::string& pointKey) {
    return !options.splitAtJunctions || endsAt[pointKey] < 3;
  };

  std::vector<std::deque<ChainItem>> chains(1);
  while (!segmentPool.empty()) {
    std::deque<ChainItem>& chain = chains.back();
    chain.push_back({segmentPool.front().key, segmentPool.front().segment, false});
    segmentPool.pop_front();
    std::string headKey = FirstPointKey(chain.front().key);
    std::string tailKey = SecondPointKey(chain.front().key);

    // Growing: rescan from position 1 after every join.
    bool joined = true;
    while (joined) {
      joined = false;
      // The pool has lost the chain's first key, so m and o stay in range.
      const std::int64_t m = UpperBound(segmentPool.size(), limited);
      for (std::int64_t o = 1; o <= m; ++o) {
        const PoolEntry& candidate = segmentPool[static_cast<std::size_t>(o - 1)];
        const std::string s = FirstPointKey(candidate.key);
        const std::string e = SecondPointKey(candidate.key);
        const bool headOpen = isOpen(headKey);
        const bool tailOpen = isOpen(tailKey);
        if (!options.directed && headOpen && s == headKey) {
          chain.push_front({Trim(e + "," + s), candidate.segment, true});
          headKey = e;
        } else if (headOpen && e == headKey) {
          chain.push_front({Trim(s + "," + e), candidate.segment, false});
          headKey = s;
        } else if (!options.directed && tailOpen && e == tailKey) {
          chain.push_back({Trim(e + "," + s), candidate.segment, true});
          tailKey = s;
        } else if (tailOpen && s == tailKey) {
          chain.push_back({Trim(s + "," + e), candidate.segment, false});
          tailKey = e;
        } else {
          continue;
        }
        segmentPool.erase(segmentPool.begin() + (o - 1));
        joined = true;
        break;
      }
    }

    // Extracting: first point of every item, then the second point of the last.
    beginPolyline();
    const std::int64_t n = UpperBound(chain.size(), limited);
    for (Counter position{limited, 1}; position.value <= n; position.increment()) {
      const auto fields = Split(chain[static_cast<std::size_t>(position.value - 1)].key);
      writePoint(DecimalParse(fields.at(0)), DecimalParse(fields.at(1)));
      if (position.value == n) {
        position.increment();  // the loop's final step, which fails at 32767
        break;
      }
    }
    const auto last = Split(chain.back().key);
    writePoint(DecimalParse(last.at(2)), DecimalParse(last.at(3)));
    if (itemsOut) itemsOut->push_back(chain);
    if (closedOut) closedOut->push_back(headKey == tailKey);

    chains.emplace_back();
  }
}

}  // namespace

void JoinSegmentsModel(std::span<const LineSegment> segments,
                       std::vector<geometry::Polyline>& polylines) {
  if (segments.empty()) return;
  bool cleared = false;
  Run(
      segments, geometry::JoinOptions{}, true,
      [&] {
        // The result replaces whatever the caller's array held.
        if (!cleared) polylines.clear();
        cleared = true;
        polylines.emplace_back();
      },
      [&](float x, float y) {
        polylines.back().pts.push_back(Point3D{x, y, 0});
      },
      nullptr, nullptr);
}

void JoinSegmentsModelWith(std::span<const LineSegment> segments,
                           const geometry::JoinOptions& options,
                           std::vector<geometry::JoinedPolyline>& polylines) {
  polylines.clear();
  if (segments.empty()) return;
  std::vector<std::deque<ChainItem>> items;
  std::vector<bool> closed;
  Run(
      segments, options, false, [&] { polylines.emplace_back(); },
      [&](float x, float y) {
        polylines.back().pts.push_back(Point3D{x, y, 0});
      },
      &items, &closed);
  for (std::size_t p = 0; p < polylines.size(); ++p) {
    polylines[p].closed = closed[p];
    if (!options.provenance) continue;
    for (const ChainItem& item : items[p]) {
      polylines[p].segments.push_back(item.segment);
      polylines[p].reversed.push_back(item.reversed);
    }
  }
}

}  // namespace model
