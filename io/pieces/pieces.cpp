#include "io/pieces/pieces.h"

#include <algorithm>

#include <iterator>
#include <type_traits>
#include <utility>

#include "geometry/large_array.h"
#include "io/scan/numbers.h"

namespace io::pieces {
std::size_t ThreadsOf(const Splitting& splitting) {
  return splitting.threads != 0 ? splitting.threads : geometry::AvailableThreads();
}

std::size_t PieceCount(const Splitting& splitting, std::size_t bytes, std::size_t threads) {
  if (splitting.pieces != 0) return splitting.pieces;
  if (threads <= 1 || bytes < kLeastSplitBytes) return 1;
  // Pieces of 256 KiB at least, so that a thread's start costs little.
  return std::max<std::size_t>(1, std::min(geometry::kSharesPerThread * threads, bytes >> 18));
}

namespace {

// Appends one column of every part to `to` in order, each part's taken by
// put(to, part) and then freed, so that the table's pages are first touched
// as the parts' are given back: the pieces and the whole are never both held.
template <typename T, typename Put>
void appendColumn(std::vector<T>& to, std::size_t size, std::size_t parts, const Put& put) {
  to.reserve(size);
  for (std::size_t part = 0; part < parts; ++part) put(to, part);
}

template <typename T>
void release(std::vector<T>& column) {
  if constexpr (std::is_trivially_destructible_v<T>) {
    geometry::GiveBackPages(column.data(), column.capacity() * sizeof(T));
  }
  std::vector<T>().swap(column);
}

}  // namespace

void AppendPieces(ReadResult& into, std::span<ReadResult> parts,
                  std::span<const std::int64_t> idShifts, std::size_t threads) {
  SegmentTable& table = into.table;
  const std::size_t firstSegment = table.segments.size();
  std::size_t segments = firstSegment;
  std::size_t features = table.featureIds.size();
  bool hasZ = table.hasZ;
  bool hasM = table.hasM;
  // Taken before the columns are, as each column's task frees its own.
  std::vector<std::size_t> segmentsOf(parts.size());
  std::vector<std::size_t> featureAt(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const SegmentTable& part = parts[i].table;
    segmentsOf[i] = part.segments.size();
    featureAt[i] = features;
    segments += part.segments.size();
    features += part.featureIds.size();
    hasZ = hasZ || part.hasZ;
    hasM = hasM || part.hasM;
    if (table.crsCode.empty()) table.crsCode = part.crsCode;  // the first piece's that has one
    for (const auto& [type, count] : parts[i].skipped.counts) into.skipped.add(type, count);
    for (std::string& warning : parts[i].warnings) into.warnings.push_back(std::move(warning));
    parts[i].warnings.clear();
  }
  // A column the table did not have yet is NaN for the ends it already has.
  if (hasZ && !table.hasZ) table.z.assign(2 * firstSegment, scan::kNoValue);
  if (hasM && !table.hasM) table.m.assign(2 * firstSegment, scan::kNoValue);
  table.hasZ = hasZ;
  table.hasM = hasM;

  const auto endValues = [&](std::vector<double>& to, std::size_t part, bool had,
                             std::vector<double>& from) {
    if (had) {
      to.insert(to.end(), from.begin(), from.end());
    } else {
      to.insert(to.end(), 2 * segmentsOf[part], scan::kNoValue);
    }
    release(from);
  };
  // Each column on a thread of its own.
  geometry::ForEachTask(6, threads, [&](std::size_t column) {
    const std::size_t count = parts.size();
    switch (column) {
      case 0:
        appendColumn(table.segments, segments, count, [&](auto& to, std::size_t part) {
          auto& from = parts[part].table.segments;
          to.insert(to.end(), from.begin(), from.end());
          release(from);
        });
        break;
      case 1:
        appendColumn(table.feature, segments, count, [&](auto& to, std::size_t part) {
          auto& from = parts[part].table.feature;
          for (const std::size_t feature : from) to.push_back(feature + featureAt[part]);
          release(from);
        });
        break;
      case 2:
        appendColumn(table.featureIds, features, count, [&](auto& to, std::size_t part) {
          auto& from = parts[part].table.featureIds;
          for (const std::int64_t id : from) to.push_back(id + idShifts[part]);
          release(from);
        });
        break;
      case 3:
        // Rows of values only where some piece has them; a piece without
        // (no fields seen in it) then has empty rows.
        if (!table.values.empty() || std::any_of(parts.begin(), parts.end(), [](const auto& p) {
              return !p.table.values.empty();
            })) {
          table.values.resize(featureAt.empty() ? features : featureAt[0]);
          appendColumn(table.values, features, count, [&](auto& to, std::size_t part) {
            auto& from = parts[part].table.values;
            if (from.empty()) {
              to.resize(to.size() + parts[part].table.featureIds.size());
            } else {
              to.insert(to.end(), std::make_move_iterator(from.begin()),
                        std::make_move_iterator(from.end()));
            }
            release(from);
          });
        }
        break;
      case 4:
        if (!hasZ) break;
        appendColumn(table.z, 2 * segments, count, [&](auto& to, std::size_t part) {
          endValues(to, part, parts[part].table.hasZ, parts[part].table.z);
        });
        break;
      default:
        if (!hasM) break;
        appendColumn(table.m, 2 * segments, count, [&](auto& to, std::size_t part) {
          endValues(to, part, parts[part].table.hasM, parts[part].table.m);
        });
        break;
    }
  });
}

}  // namespace io::pieces
