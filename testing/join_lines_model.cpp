/*
 * Joins segments into polylines and numbers their ends by plain search, with text keys and exact
 * rationals in place of fast structures, as a reference model. KeysOf decides which ends coincide,
 * giving them the same string, and picks a point and a source end for each string. JoinLinesModel
 * then grows chains by comparing those strings, and EndKeysModel turns them into dense numbers.
 * Throughout, end 2s is the first point of segment s and end 2s + 1 its second.
 */
#include "testing/join_lines_model.h"

#include <gmpxx.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <numeric>
#include <string>
#include <vector>

namespace model {
namespace {

using geometry::Coord;
using geometry::Segment;

// The shortest text that reads back as the value; -0 and 0 write alike.
std::string ShortestText(double value) {
  // The shortest form of a double fits easily. to_chars writes no terminator, so the string is cut
  // at result.ptr.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value + 0.0);
  return std::string(buffer, result.ptr);
}

// The value printed to `decimals` places, as the C library prints it: exactly
// on the binary value, halfway cases to even. "-0.00" is "0.00".
std::string DecimalText(double value, int decimals) {
  // The largest double has 309 digits before the point, which leaves room for a sign and 200
  // decimals; snprintf would cut off more.
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  std::string text = buffer;
  // True when nothing but zeros and the point follow the sign. At two decimals -0.004 prints as
  // "-0.00" and so gets the same key as 0.004, while "-0.01" keeps its sign.
  if (text.front() == '-' && text.find_first_not_of("0.", 1) == std::string::npos) {
    text.erase(0, 1);
  }
  return text;
}

// Whether two points are within `d`, on the exact rational values.
bool Within(const Coord& a, const Coord& b, double d) {
  const mpq_class dx = mpq_class(a.x) - mpq_class(b.x);
  const mpq_class dy = mpq_class(a.y) - mpq_class(b.y);
  // Comparing squares avoids a root, which need not be rational. The limit is inclusive: (0, 0)
  // and (3, 4) are within 5.
  return dx * dx + dy * dy <= mpq_class(d) * mpq_class(d);
}

struct TextKeys {
  std::vector<std::string> key;  // per end
  std::map<std::string, Coord> point;
  // The index of the end that stands for the key.
  std::map<std::string, std::size_t> source;
};

TextKeys KeysOf(std::span<const Segment> segments, const geometry::LineJoinOptions& options,
                std::span<const std::uint32_t> groups, std::span<const std::uint8_t> valued) {
  const std::size_t ends = 2 * segments.size();
  auto at = [&](std::size_t end) { return segments[end / 2].pts[end % 2]; };
  // Groups are given per segment. The prefix keeps equal coordinates in different groups from
  // sharing a key; without groups it is empty.
  auto groupText = [&](std::size_t end) {
    return groups.empty() ? std::string() : std::to_string(groups[end / 2]) + "|";
  };
  TextKeys keys;
  std::vector<Coord> vertex(ends);
  // Tolerance takes precedence: decimals are ignored when it is set.
  if (options.tolerance) {
    // Single linkage: the clusters are the connected parts of "within d".
    std::vector<std::size_t> cluster(ends);
    std::iota(cluster.begin(), cluster.end(), 0);
    bool changed = true;
    while (changed) {
      changed = false;
      // Labels start as the end's own index and can only fall, so the passes terminate, leaving
      // every end with the smallest index in its part. Ends at x = 0, 1, 2 with d = 1 all get
      // label 0, although the outer two are 2 apart.
      for (std::size_t i = 0; i < ends; ++i) {
        for (std::size_t j = 0; j < ends; ++j) {
          if (cluster[j] < cluster[i] && groupText(i) == groupText(j) &&
              Within(at(i), at(j), *options.tolerance)) {
            cluster[i] = cluster[j];
            changed = true;
          }
        }
      }
    }
    for (std::size_t i = 0; i < ends; ++i) {
      // Needs no group prefix, since the clustering above does not link ends of different groups.
      keys.key.push_back("cluster " + std::to_string(cluster[i]));
      vertex[i] = at(cluster[i]);
    }
  } else {
    for (std::size_t i = 0; i < ends; ++i) {
      const Coord p = at(i);
      if (options.decimals) {
        const std::string x = DecimalText(p.x, *options.decimals);
        const std::string y = DecimalText(p.y, *options.decimals);
        keys.key.push_back(groupText(i) + x + "," + y);
        // The vertex is read back from the key's text, so the output point is the rounded one:
        // 0.125 at two decimals gives 0.12.
        vertex[i] = Coord{std::strtod(x.c_str(), nullptr), std::strtod(y.c_str(), nullptr)};
      } else {
        keys.key.push_back(groupText(i) + ShortestText(p.x) + "," + ShortestText(p.y));
        vertex[i] = p;
      }
    }
  }
  // Each key's vertex is that of its earliest end, and so is its source,
  // unless a later end of the key is valued and the earliest is not.
  for (std::size_t i = 0; i < ends; ++i) {
    if (keys.point.count(keys.key[i]) == 0) {
      keys.point[keys.key[i]] = vertex[i];
      keys.source[keys.key[i]] = i;
    }
  }
  // Moves the source but not the point. If ends 1, 4 and 6 share a key and 4 and 6 are valued, the
  // source becomes 4 and the point stays that of end 1. An empty span changes nothing; otherwise
  // valued is indexed by end and must not be longer than the ends.
  std::map<std::string, std::size_t> earliestValued;
  for (std::size_t i = 0; i < valued.size(); ++i) {
    if (valued[i] && earliestValued.count(keys.key[i]) == 0) earliestValued[keys.key[i]] = i;
  }
  for (const auto& [key, end] : earliestValued) keys.source[key] = end;
  return keys;
}

struct Item {
  std::string enter;  // the key where it enters the chain, head to tail
  std::string leave;
  std::size_t segment;
  bool reversed;
};

}  // namespace

geometry::JoinedLines JoinLinesModel(std::span<const Segment> segments,
                                     const geometry::LineJoinOptions& options,
                                     std::span<const std::uint32_t> groups,
                                     std::span<const std::uint8_t> valued) {
  const TextKeys keys = KeysOf(segments, options, groups, valued);
  // Counts ends over all segments and is not lowered as they are used up, so a junction stays one
  // throughout. A segment whose two ends share a key counts twice.
  std::map<std::string, int> endsAt;
  std::deque<std::size_t> pool;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    pool.push_back(s);
    ++endsAt[keys.key[2 * s]];
    ++endsAt[keys.key[2 * s + 1]];
  }
  auto isOpen = [&](const std::string& key) {
    return !options.splitAtJunctions || endsAt[key] < 3;
  };
  geometry::JoinedLines out;
  out.offsets.push_back(0);
  while (!pool.empty()) {
    const std::size_t first = pool.front();
    pool.pop_front();
    std::deque<Item> chain{{keys.key[2 * first], keys.key[2 * first + 1], first, false}};
    std::string head = chain.front().enter, tail = chain.front().leave;
    bool joined = true;
    while (joined) {
      joined = false;
      // The earliest remaining segment that fits wins, and for one segment the head is tried
      // before the tail. After a join the scan restarts, because a segment passed over earlier may
      // fit the new end.
      for (std::size_t o = 0; o < pool.size(); ++o) {
        const std::size_t c = pool[o];
        const std::string& s = keys.key[2 * c];
        const std::string& e = keys.key[2 * c + 1];
        const bool headOpen = isOpen(head), tailOpen = isOpen(tail);
        // Its start touches the head, so it has to run backwards to lead into the chain; directed
        // joins rule this out and leave the two forward cases.
        if (!options.directed && headOpen && s == head) {
          chain.push_front({e, s, c, true});
          head = e;
        } else if (headOpen && e == head) {
          chain.push_front({s, e, c, false});
          head = s;
        } else if (!options.directed && tailOpen && e == tail) {
          chain.push_back({e, s, c, true});
          tail = s;
        } else if (tailOpen && s == tail) {
          chain.push_back({s, e, c, false});
          tail = e;
        } else {
          continue;
        }
        pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(o));
        joined = true;
        break;
      }
    }
    // A chain of n segments yields n + 1 vertices: the entry of each item, then the exit of the
    // last.
    auto addVertex = [&](const std::string& key) {
      out.points.push_back(keys.point.at(key));
      out.sources.push_back(keys.source.at(key));
    };
    for (const Item& item : chain) addVertex(item.enter);
    addVertex(chain.back().leave);
    out.offsets.push_back(out.points.size());
    // Tested once growth has ended, since a chain that meets itself may still take more segments.
    // For A-B, B-C, C-A the chain starts as A-B, gains B-C at the tail and C-A at the head, and
    // comes out as C, A, B, C, closed.
    out.closed.push_back(head == tail ? 1 : 0);
    if (options.provenance) {
      for (const Item& item : chain) {
        out.segments.push_back(item.segment);
        out.reversed.push_back(item.reversed ? 1 : 0);
      }
    }
  }
  return out;
}

geometry::KeyedEnds EndKeysModel(std::span<const Segment> segments,
                                 const geometry::LineJoinOptions& options,
                                 std::span<const std::uint32_t> groups) {
  // With no valued ends, each key's source is its earliest end.
  const TextKeys keys = KeysOf(segments, options, groups, {});
  geometry::KeyedEnds out;
  std::map<std::string, std::uint32_t> number;
  for (std::size_t end = 0; end < keys.key.size(); ++end) {
    const std::string& key = keys.key[end];
    // The map's size before insertion is the next free number, so keys a, b, b, c become 0, 1, 1,
    // 2, and a key's number is also its index in points and sources.
    const auto [at, added] = number.try_emplace(key, static_cast<std::uint32_t>(number.size()));
    if (added) {
      out.points.push_back(keys.point.at(key));
      out.sources.push_back(keys.source.at(key));
    }
    out.key.push_back(at->second);
  }
  return out;
}

}  // namespace model
