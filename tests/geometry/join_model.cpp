#include "tests/geometry/join_model.h"

#include <charconv>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>

#include "geometry/number_text.h"
#include "geometry/rounding.h"

namespace model {
namespace {

using geometry::LineSegment;
using geometry::Polyline;

// A 16-bit signed counter that fails as the routine's counters do.
void Increment(std::int16_t& counter) {
  if (counter == INT16_MAX) throw std::overflow_error("model: 16-bit counter overflow");
  ++counter;
}

std::int16_t AsInt16(std::size_t value) {
  if (value > static_cast<std::size_t>(INT16_MAX)) {
    throw std::overflow_error("model: upper bound overflows 16 bits");
  }
  return static_cast<std::int16_t>(value);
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

std::string CoordinateText(float value) {
  return geometry::NumberText(geometry::RoundToDecimals(value));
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

}  // namespace

void JoinSegmentsModel(std::span<const LineSegment> segments, std::vector<Polyline>& polylines) {
  if (segments.empty()) return;
  // Building the pool; the index that walks the array is 16-bit as well.
  const std::int16_t upper = AsInt16(segments.size() - 1);
  std::deque<std::string> segmentPool;
  for (std::int16_t index = 0;; Increment(index)) {
    const LineSegment& s = segments[static_cast<std::size_t>(index)];
    segmentPool.push_back(Trim(CoordinateText(s.pts[0].x) + "," + CoordinateText(s.pts[0].y) + "," +
                               CoordinateText(s.pts[1].x) + "," + CoordinateText(s.pts[1].y)));
    if (index == upper) {
      Increment(index);  // the loop's final step, which fails at 32767
      break;
    }
  }

  // The result replaces whatever the caller's array held.
  polylines.clear();
  std::int16_t i = 0;
  std::vector<std::deque<std::string>> chains(1);
  while (!segmentPool.empty()) {
    std::deque<std::string>& chain = chains.back();
    chain.push_back(segmentPool.front());
    segmentPool.pop_front();
    std::string headKey = FirstPointKey(chain.front());
    std::string tailKey = SecondPointKey(chain.front());

    // Growing: rescan from position 1 after every join.
    bool joined = true;
    while (joined) {
      joined = false;
      // The pool has lost the chain's first key, so m and o stay within 16 bits.
      const std::int16_t m = AsInt16(segmentPool.size());
      for (int o = 1; o <= m; ++o) {
        const std::string& candidate = segmentPool[static_cast<std::size_t>(o - 1)];
        const std::string s = FirstPointKey(candidate);
        const std::string e = SecondPointKey(candidate);
        if (s == headKey) {
          chain.push_front(Trim(e + "," + s));
          headKey = e;
        } else if (e == headKey) {
          chain.push_front(Trim(s + "," + e));
          headKey = s;
        } else if (e == tailKey) {
          chain.push_back(Trim(e + "," + s));
          tailKey = s;
        } else if (s == tailKey) {
          chain.push_back(Trim(s + "," + e));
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
    const std::int16_t n = AsInt16(chain.size());
    std::int16_t j = 0;
    for (std::int16_t position = 1; position <= n; Increment(position)) {
      const auto fields = Split(chain[static_cast<std::size_t>(position - 1)]);
      polylines.resize(static_cast<std::size_t>(i) + 1);
      std::vector<geometry::Point3D>& pts = polylines[static_cast<std::size_t>(i)].pts;
      pts.resize(static_cast<std::size_t>(j) + 1);
      pts[static_cast<std::size_t>(j)].x = DecimalParse(fields.at(0));
      pts[static_cast<std::size_t>(j)].y = DecimalParse(fields.at(1));
      Increment(j);
      if (position == n) {
        Increment(position);  // the loop's final step, which fails at 32767
        break;
      }
    }
    const auto last = Split(chain.back());
    std::vector<geometry::Point3D>& pts = polylines[static_cast<std::size_t>(i)].pts;
    pts.resize(static_cast<std::size_t>(j) + 1);
    pts[static_cast<std::size_t>(j)].x = DecimalParse(last.at(2));
    pts[static_cast<std::size_t>(j)].y = DecimalParse(last.at(3));

    Increment(i);
    chains.emplace_back();
  }
}

}  // namespace model
