/*
 * Turns a partition's segment coordinates and key arrays into numpy results in three steps whose
 * outputs feed each other. EndKeys assigns a key to each segment end, ComponentLabels joins the
 * segments that meet in a key, and Junctions takes those keys and labels to pick one end for each
 * flagged key and to list the components that reach it. The functions keep no state between calls.
 * Partition gives one numbering of ends over natives and ghosts, so that the arrays of one step
 * index straight into the next. Array pointers are taken while the GIL is held, then the loops run
 * without it.
 */
#include "python/dask_stages.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "geometry/end_keys.h"
#include "geometry/union_find.h"
#include "python/owned_array.h"

namespace py = pybind11;

namespace polyjoin_python {
namespace {

using Doubles = py::array_t<double, py::array::c_style>;
using Int64s = py::array_t<std::int64_t, py::array::c_style>;
using Int32s = py::array_t<std::int32_t, py::array::c_style>;
using UInt32s = py::array_t<std::uint32_t, py::array::c_style>;
using Bools = py::array_t<bool, py::array::c_style>;

// Marks a key that is no junction in Junctions. ComponentLabels also uses it as the bound for its
// node numbers, which must fit in 32 bits.
constexpr std::uint32_t kNoKey = std::numeric_limits<std::uint32_t>::max();

// The natives (n, 2, d) and ghosts (g, d) of one partition, read in place.
struct Partition {
  // Borrowed from the arrays given to the constructor, so a Partition must not outlive them.
  const double* natives = nullptr;
  const double* ghosts = nullptr;
  std::size_t n = 0;
  std::size_t g = 0;
  std::size_t d = 2;

  // Checks both shapes before a pointer is taken, because Point does no bounds check of its own.
  // The d of lines decides: with lines (n, 2, 3), having no ghosts still takes an array of shape
  // (0, 3).
  Partition(const Doubles& lines, const Doubles& ghostPoints) {
    if (lines.ndim() != 3 || lines.shape(1) != 2 || (lines.shape(2) != 2 && lines.shape(2) != 3)) {
      throw py::value_error("lines must have shape (n, 2, 2) or (n, 2, 3)");
    }
    d = static_cast<std::size_t>(lines.shape(2));
    if (ghostPoints.ndim() != 2 || static_cast<std::size_t>(ghostPoints.shape(1)) != d) {
      throw py::value_error("ghosts must have shape (g, d) with the d of lines");
    }
    natives = lines.data();
    ghosts = ghostPoints.data();
    n = static_cast<std::size_t>(lines.shape(0));
    g = static_cast<std::size_t>(ghostPoints.shape(0));
  }

  std::size_t ends() const { return 2 * (n + g); }

  // The coordinates of end `e`.
  const double* Point(std::size_t e) const {
    // Natives are stored end by end, ghosts once per segment, so both ends of a ghost give the
    // same point. With n = 3 and d = 2, end 5 reads natives + 10, while ends 6 and 7 both read
    // ghosts + 0.
    return e < 2 * n ? natives + e * d : ghosts + (e / 2 - n) * d;
  }
};

// Returns the size it has checked, so that a caller can build a span from the call itself.
std::size_t CheckedSize(const py::array& array, std::size_t size, const char* what) {
  if (array.ndim() != 1 || static_cast<std::size_t>(array.shape(0)) != size) {
    throw py::value_error(std::string(what) + " must be one-dimensional with " +
                          std::to_string(size) + " values");
  }
  return size;
}

// Copies the ends into segments, has geometry::EndKeys match them and hands back its keys and
// points. Only x and y go in, so ends that differ just in Z can share a key.
py::tuple EndKeys(const Doubles& lines, const Doubles& ghostPoints,
                  const std::optional<UInt32s>& groups, std::optional<int> decimals,
                  std::optional<double> tolerance) {
  const Partition part(lines, ghostPoints);
  const std::size_t count = part.n + part.g;
  std::span<const std::uint32_t> groupSpan;
  if (groups) groupSpan = {groups->data(), CheckedSize(*groups, count, "groups")};
  std::vector<std::uint32_t> key;
  std::vector<double> keyPoints;
  {
    const py::gil_scoped_release release;
    geometry::KeyedEnds keyed;
    {
      // The block around this vector ends before the key points are built, so the copied segments
      // are freed first and do not add to the peak memory.
      std::vector<geometry::Segment> segments(count);
      for (std::size_t s = 0; s < count; ++s) {
        for (std::size_t end = 0; end < 2; ++end) {
          const double* p = part.Point(2 * s + end);
          segments[s].pts[end] = {p[0], p[1]};
        }
      }
      geometry::LineJoinOptions options;
      options.decimals = decimals;
      options.tolerance = tolerance;
      try {
        keyed = geometry::EndKeys(segments, options, groupSpan);
      } catch (const std::invalid_argument& error) {
        throw py::value_error(error.what());
      }
    }
    key = std::move(keyed.key);
    keyPoints.resize(2 * keyed.size());
    for (std::size_t k = 0; k < keyed.size(); ++k) {
      keyPoints[2 * k] = keyed.points[k].x;
      keyPoints[2 * k + 1] = keyed.points[k].y;
    }
  }
  // Both sizes are read before the vectors are moved from.
  const auto keyCount = static_cast<py::ssize_t>(keyPoints.size() / 2);
  const auto ends = static_cast<py::ssize_t>(key.size());
  return py::make_tuple(ArrayOwningVector(std::move(key), {ends}),
                        ArrayOwningVector(std::move(keyPoints), {keyCount, 2}));
}

// Treats segments and keys as nodes of one graph: node s for segment s, node count + k for key k.
// Each end whose key is linked unites its segment with that key. Key [0, 1, 1, 2, 3, 3] with 4
// keys joins segments 0 and 1 through key 1 and gives the labels [0, 0, 1].
py::array ComponentLabels(const UInt32s& key, std::size_t keyCount,
                          const std::optional<Bools>& link) {
  if (key.ndim() != 1 || key.shape(0) % 2 != 0) {
    throw py::value_error("key must hold two values per segment");
  }
  const std::size_t ends = static_cast<std::size_t>(key.shape(0));
  const std::size_t count = ends / 2;
  if (count + keyCount >= kNoKey) throw py::value_error("too many segments and keys");
  const bool* linked = link ? link->data() : nullptr;
  if (link) CheckedSize(*link, keyCount, "link");
  const std::uint32_t* k = key.data();
  std::vector<std::int32_t> labels(count);
  {
    const py::gil_scoped_release release;
    // Over segments, then keys: the smallest node of a component is a segment.
    geometry::UnionFind components(count + keyCount);
    for (std::size_t end = 0; end < ends; ++end) {
      // Checked before the value indexes link or becomes a node. Python sees this as an
      // IndexError.
      if (k[end] >= keyCount) throw std::out_of_range("key out of range");
      if (linked == nullptr || linked[k[end]]) {
        components.unite(static_cast<std::uint32_t>(end / 2),
                         static_cast<std::uint32_t>(count + k[end]));
      }
    }
    // Roots are each component's smallest node, a segment: labels in order.
    std::int32_t next = 0;
    // The order matters: a root is met before the other segments of its component, so labels[root]
    // is already set when they copy it.
    for (std::size_t s = 0; s < count; ++s) {
      const std::uint32_t root = components.root(static_cast<std::uint32_t>(s));
      labels[s] = root == s ? next++ : labels[root];
    }
  }
  return ArrayOwningVector(std::move(labels), {static_cast<py::ssize_t>(count)});
}

// One pass over the ends finds the end with the smallest global id at each junction and collects
// the pairs as it goes. Pairs are not merged: a component with two ends at a junction yields the
// same pair twice. key and comp must come from the same lines and ghosts, in the same order.
py::tuple Junctions(const Doubles& lines, const Doubles& ghostPoints, const Int64s& gid,
                    const Int64s& ghostEnd, const UInt32s& key, const Bools& junction,
                    const Int32s& comp) {
  const Partition part(lines, ghostPoints);
  CheckedSize(gid, part.n, "gid");
  CheckedSize(ghostEnd, part.g, "ghost_end");
  CheckedSize(key, part.ends(), "key");
  CheckedSize(comp, part.n + part.g, "comp");
  const std::size_t keyCount = static_cast<std::size_t>(junction.shape(0));
  const std::int64_t* gids = gid.data();
  const std::int64_t* ghostEnds = ghostEnd.data();
  const std::uint32_t* keys = key.data();
  const bool* isJunction = junction.data();
  const std::int32_t* comps = comp.data();
  const bool hasZ = part.d == 3;
  // Start value for the minimum searches below; an end with a smaller id replaces it.
  constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();
  std::vector<std::int64_t> rep, valued;
  std::vector<double> repPoints, valuedPoints;
  std::vector<std::int32_t> pairComp, pairJunction;
  std::vector<std::size_t> repAt;
  {
    const py::gil_scoped_release release;
    // Numbers the flagged keys densely in key order: flags [false, true, false, true] give
    // [kNoKey, 0, kNoKey, 1]. The result arrays are then as long as the number of junctions, not
    // of keys.
    std::vector<std::uint32_t> index(keyCount, kNoKey);
    std::uint32_t junctions = 0;
    for (std::size_t k = 0; k < keyCount; ++k) {
      if (isJunction[k]) index[k] = junctions++;
    }
    rep.assign(junctions, kNone);
    if (hasZ) valued.assign(junctions, kNone);
    repAt.resize(junctions);
    std::vector<std::size_t> valuedAt(hasZ ? junctions : 0);
    for (std::size_t end = 0; end < part.ends(); ++end) {
      if (keys[end] >= keyCount) throw std::out_of_range("key out of range");
      const std::uint32_t j = index[keys[end]];
      // A ghost's two ends are one real end.
      if (j == kNoKey || (end >= 2 * part.n && end % 2 == 1)) continue;
      // A native's id is built from its gid and so does not depend on its place in this partition:
      // gid 7 at end 1 gives 15.
      const std::int64_t id = end < 2 * part.n
                                  ? 2 * gids[end / 2] + static_cast<std::int64_t>(end % 2)
                                  : ghostEnds[end / 2 - part.n];
      // The strict comparison keeps the first end met when two have the same id. rep holds the
      // global id, repAt the position in this partition, which Point needs.
      if (id < rep[j]) {
        rep[j] = id;
        repAt[j] = end;
      }
      if (hasZ && !std::isnan(part.Point(end)[2]) && id < valued[j]) {
        valued[j] = id;
        valuedAt[j] = end;
      }
      pairComp.push_back(comps[end / 2]);
      pairJunction.push_back(static_cast<std::int32_t>(j));
    }
    // Used after the loop, when the chosen ends are final, so each point is copied once.
    const auto pointsAt = [&](const std::vector<std::size_t>& at, std::vector<double>& points) {
      points.resize(at.size() * part.d);
      for (std::size_t j = 0; j < at.size(); ++j) {
        const double* p = part.Point(at[j]);
        for (std::size_t c = 0; c < part.d; ++c) points[j * part.d + c] = p[c];
      }
    };
    if (hasZ) {
      // Without a valued end the junction takes its earliest end.
      for (std::size_t j = 0; j < junctions; ++j) {
        if (valued[j] == kNone) {
          valued[j] = rep[j];
          valuedAt[j] = repAt[j];
        }
      }
      pointsAt(valuedAt, valuedPoints);
    }
    pointsAt(repAt, repPoints);
  }
  // Taken before the moves below, because the arguments of make_tuple have no fixed order of
  // evaluation.
  const auto junctions = static_cast<py::ssize_t>(rep.size());
  const auto d = static_cast<py::ssize_t>(part.d);
  const auto pairs = static_cast<py::ssize_t>(pairComp.size());
  py::object valuedArray = py::none(), valuedPointArray = py::none();
  if (hasZ) {
    valuedArray = ArrayOwningVector(std::move(valued), {junctions});
    valuedPointArray = ArrayOwningVector(std::move(valuedPoints), {junctions, d});
  }
  return py::make_tuple(
      ArrayOwningVector(std::move(rep), {junctions}),
      ArrayOwningVector(std::move(repAt), {junctions}, py::dtype::of<std::int64_t>()),
      ArrayOwningVector(std::move(repPoints), {junctions, d}), valuedArray, valuedPointArray,
      ArrayOwningVector(std::move(pairComp), {pairs}),
      ArrayOwningVector(std::move(pairJunction), {pairs}));
}

}  // namespace

// The names given here are what Python passes by keyword, and they must follow the order of the
// C++ parameters. `keys` is the number of keys, not an array.
void BindDaskStages(py::module_& m) {
  m.def("_end_keys", &EndKeys, py::arg("lines"), py::arg("ghosts"), py::kw_only(),
        py::arg("groups") = py::none(), py::arg("decimals") = py::none(),
        py::arg("tolerance") = py::none(),
        "(key per end uint32, key points (k, 2)) of a partition's natives and ghosts; for "
        "polyjoin.dask.");
  m.def("_components", &ComponentLabels, py::arg("key"), py::arg("keys"),
        py::arg("link") = py::none(),
        "int32 component labels of the segments linked through keys; for polyjoin.dask.");
  m.def("_junctions", &Junctions, py::arg("lines"), py::arg("ghosts"), py::arg("gid"),
        py::arg("ghost_end"), py::arg("key"), py::arg("junction"), py::arg("comp"),
        "(rep, rep end, rep points, valued, valued points, pair comp, pair junction) of a "
        "partition's "
        "junction keys; for polyjoin.dask.");
}

}  // namespace polyjoin_python
