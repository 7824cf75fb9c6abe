// A packed tree of boxes, built once over a fixed set and asked which boxes
// hold a point: the shells' boxes of polygon building, so that locating a
// hole tests only the shells whose boxes hold it. Internal to Polygonize.
//
// Contract: Build sorts the boxes into nodes of kFanout by sort-tile-recursive
// packing (O(n log n)); ForEachHolding calls back with the index of every box
// that holds the point (edges included), in no particular order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace geometry::detail {

struct Box {
  double minX, minY, maxX, maxY;

  bool Holds(double x, double y) const { return minX <= x && x <= maxX && minY <= y && y <= maxY; }
  void Add(const Box& other) {
    minX = std::min(minX, other.minX);
    minY = std::min(minY, other.minY);
    maxX = std::max(maxX, other.maxX);
    maxY = std::max(maxY, other.maxY);
  }
};

class BoxIndex {
 public:
  static constexpr std::size_t kFanout = 16;

  void Build(const std::vector<Box>& boxes) {
    levels_.clear();
    std::vector<Entry> level(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i)
      level[i] = {boxes[i], static_cast<std::uint32_t>(i)};
    while (true) {
      Pack(level);
      levels_.push_back(level);
      if (level.size() <= kFanout) break;
      std::vector<Entry> parents((level.size() + kFanout - 1) / kFanout);
      for (std::size_t p = 0; p < parents.size(); ++p) {
        Box box = level[p * kFanout].box;
        const std::size_t end = std::min(level.size(), (p + 1) * kFanout);
        for (std::size_t i = p * kFanout + 1; i < end; ++i) box.Add(level[i].box);
        parents[p] = {box, static_cast<std::uint32_t>(p)};
      }
      level = std::move(parents);
    }
  }

  template <typename Callback>
  void ForEachHolding(double x, double y, Callback&& callback) const {
    if (levels_.empty()) return;
    // (level, first entry of a node) still to look at; the root level holds
    // at most kFanout entries, so it is one node.
    std::vector<std::pair<std::size_t, std::size_t>> pending{{levels_.size() - 1, 0}};
    while (!pending.empty()) {
      const auto [depth, first] = pending.back();
      pending.pop_back();
      const std::vector<Entry>& level = levels_[depth];
      const std::size_t end = std::min(level.size(), first + kFanout);
      for (std::size_t i = first; i < end; ++i) {
        if (!level[i].box.Holds(x, y)) continue;
        if (depth == 0) {
          callback(static_cast<std::size_t>(level[i].id));
        } else {
          pending.emplace_back(depth - 1, static_cast<std::size_t>(level[i].id) * kFanout);
        }
      }
    }
  }

 private:
  struct Entry {
    Box box;
    std::uint32_t id;  // level 0: the box's index; above: the child group
  };

  // Sort-tile-recursive order: slices by x, each slice by y, so that each run
  // of kFanout entries is a compact tile.
  static void Pack(std::vector<Entry>& level) {
    if (level.size() <= kFanout) return;
    auto centreX = [](const Entry& e) { return e.box.minX / 2 + e.box.maxX / 2; };
    auto centreY = [](const Entry& e) { return e.box.minY / 2 + e.box.maxY / 2; };
    std::sort(level.begin(), level.end(),
              [&](const Entry& a, const Entry& b) { return centreX(a) < centreX(b); });
    const std::size_t tiles = (level.size() + kFanout - 1) / kFanout;
    const auto slices = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(tiles))));
    const std::size_t perSlice = slices * kFanout;
    for (std::size_t at = 0; at < level.size(); at += perSlice) {
      const auto end =
          level.begin() + static_cast<std::ptrdiff_t>(std::min(level.size(), at + perSlice));
      std::sort(level.begin() + static_cast<std::ptrdiff_t>(at), end,
                [&](const Entry& a, const Entry& b) { return centreY(a) < centreY(b); });
    }
  }

  std::vector<std::vector<Entry>> levels_;  // levels_[0]: the boxes; the last: the root's
};

}  // namespace geometry::detail
