// Joins three segments through the installed headers and library, and checks
// the one polyline it must get; the exit status tells the install check.
#include <geometry/end_keys.h>
#include <geometry/join_lines.h>
#include <geometry/parallel.h>

#include <cstdio>
#include <vector>

int main() {
  const std::vector<geometry::Segment> segments = {
      {{{{1, 0}, {2, 0}}}},
      {{{{0, 0}, {1, 0}}}},
      {{{{2, 0}, {2, 1}}}},
  };
  const geometry::JoinedLines lines = geometry::JoinLines(segments);
  if (lines.size() != 1 || lines.points.size() != 4 || lines.points.front().x != 0 ||
      lines.points.back().y != 1) {
    std::puts("consumer: unexpected polylines");
    return 1;
  }
  // The end keys: the four points, the shared ends meeting; and the thread
  // layer's tasks each run once.
  const geometry::KeyedEnds keyed = geometry::EndKeys(segments);
  int runs[3] = {};
  geometry::ForEachTask(3, geometry::AvailableThreads(), [&](std::size_t t) { ++runs[t]; });
  if (keyed.size() != 4 || keyed.key[0] != keyed.key[3] || runs[0] + runs[1] + runs[2] != 3) {
    std::puts("consumer: unexpected end keys or tasks");
    return 1;
  }
  std::printf("consumer: %zu polyline of %zu points\n", lines.size(), lines.points.size());
  return 0;
}
