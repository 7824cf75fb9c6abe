/*
 * Chooses how many pieces an input is split into and joins the results read from them into one
 * table. Joining takes three passes: a serial one gives each part its offsets in part order, the
 * next grows the columns to their final size, and the last copies the parts in parallel. The
 * offsets give the parts disjoint ranges, so the copying needs no locks, but all growth must come
 * first because a resize can move a column's storage.
 */
#include "io/detail/pieces.h"

#include <utility>

#include "io/input_text.h"

namespace io::detail {
std::size_t ThreadsOf(const Splitting& splitting) {
  return splitting.threads != 0 ? splitting.threads : geometry::detail::AvailableThreads();
}

// A count set by the caller wins, even for one thread or a small input. Otherwise the size caps
// it: 10 MiB gives at most 40 pieces.
std::size_t PieceCount(const Splitting& splitting, std::size_t bytes, std::size_t threads) {
  if (splitting.pieces != 0) return splitting.pieces;
  if (threads <= 1 || bytes < kLeastSplitBytes) return 1;
  // Pieces of 256 KiB at least, so that a thread's start costs little.
  return std::max<std::size_t>(1, std::min(kPiecesPerThread * threads, bytes >> 18));
}

// Needs one id shift per part. The parts are used up: their tables and warnings are moved out.
void AppendPieces(ReadResult& into, std::span<ReadResult> parts,
                  std::span<const std::int64_t> idShifts, std::size_t threads) {
  SegmentTable& table = into.table;
  const std::size_t firstSegment = table.segments.size();
  std::size_t segments = firstSegment;
  std::size_t features = table.featureIds.size();
  bool hasZ = table.hasZ;
  bool hasM = table.hasM;
  std::vector<std::size_t> segmentAt(parts.size());
  std::vector<std::size_t> featureAt(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const SegmentTable& part = parts[i].table;
    // With 10 segments in the table and parts of 4 and 3, the parts start at 10 and 14 and the
    // total is 17.
    segmentAt[i] = segments;
    featureAt[i] = features;
    segments += part.segments.size();
    features += part.featureIds.size();
    hasZ = hasZ || part.hasZ;
    hasM = hasM || part.hasM;
    for (const auto& [type, count] : parts[i].skipped.counts) into.skipped.add(type, count);
    for (std::string& warning : parts[i].warnings) into.warnings.push_back(std::move(warning));
    parts[i].warnings.clear();
  }
  // A column the table did not have yet is NaN for the ends it already has.
  if (hasZ && !table.hasZ) table.z.assign(2 * firstSegment, kNoValue);
  if (hasM && !table.hasM) table.m.assign(2 * firstSegment, kNoValue);
  // Set only after the tests above, which need the flags from before the append.
  table.hasZ = hasZ;
  table.hasM = hasM;
  // Each column grown on a thread of its own: the first touch of a large
  // table's pages is most of the time it takes to put the pieces together.
  geometry::detail::ForEachTask(6, threads, [&](std::size_t column) {
    switch (column) {
      case 0:
        table.segments.resize(segments);
        break;
      case 1:
        table.feature.resize(segments);
        break;
      case 2:
        table.featureIds.resize(features);
        break;
      case 3:
        table.values.resize(features);
        break;
      case 4:
        if (hasZ) table.z.resize(2 * segments);
        break;
      default:
        if (hasM) table.m.resize(2 * segments);
        break;
    }
  });

  const auto column = [](const std::vector<double>& from, bool had, std::vector<double>& to,
                         std::size_t at, std::size_t ends) {
    // A part without the column still has to fill its range, or its ends would keep the resize's
    // zeros as if they were real values.
    if (had) {
      std::copy(from.begin(), from.end(), to.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      std::fill_n(to.begin() + static_cast<std::ptrdiff_t>(at), ends, kNoValue);
    }
  };
  geometry::detail::ForEachTask(parts.size(), threads, [&](std::size_t i) {
    SegmentTable part = std::move(parts[i].table);  // freed when done
    const std::size_t at = segmentAt[i];
    std::copy(part.segments.begin(), part.segments.end(),
              table.segments.begin() + static_cast<std::ptrdiff_t>(at));
    for (std::size_t s = 0; s < part.feature.size(); ++s) {
      // Feature numbers count from the part's own first feature: number 2 in a part placed at 5
      // becomes 7. The ids below are shifted separately, by the caller's amount.
      table.feature[at + s] = part.feature[s] + featureAt[i];
    }
    for (std::size_t f = 0; f < part.featureIds.size(); ++f) {
      table.featureIds[featureAt[i] + f] = part.featureIds[f] + idShifts[i];
      table.values[featureAt[i] + f] = std::move(part.values[f]);
    }
    if (hasZ) column(part.z, part.hasZ, table.z, 2 * at, 2 * part.segments.size());
    if (hasM) column(part.m, part.hasM, table.m, 2 * at, 2 * part.segments.size());
  });
}

}  // namespace io::detail
