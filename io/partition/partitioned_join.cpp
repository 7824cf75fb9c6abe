/*
 * Joins more segments than memory need hold by first finding which are connected, from their end
 * keys alone, and then joining each connected group apart from the others. The constructor opens
 * the buckets, add spills each chunk's ends to them, and finish, called once after the last add,
 * does the rest: a union-find over the buckets, components packed into partitions, a chain file
 * for each partition, and a merge of those files. A segment's number, counted over the whole
 * input, ties these stages together, so the order of the input must be the same in every pass.
 */
#include "io/partition/partitioned_join.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <limits>
#include <numeric>
#include <optional>
#include <queue>
#include <utility>
#include <vector>

#include <array>

#include "geometry/end_keys.h"
#include "geometry/parallel.h"
#include "io/partition/detail/key_walk.h"
#include "io/partition/detail/records.h"
#include "io/partition/ordered_output.h"
#include "io/partition/spill_file.h"
#include "io/table/end_values.h"

namespace io::partition {

namespace {

using detail::bitsOf;
using detail::clampTo;
using detail::EndRecord;
using detail::getVector;
using detail::kMostFiles;
using detail::mixed;
using detail::putVector;
using detail::SegmentRecord;
using detail::WalkOnKeys;

// Which segments a chunk had and whether it had Z and M, which the files of
// Z and M hold only for the chunks that had them.
struct ChunkInfo {
  std::size_t count;
  bool z;
  bool m;
};

// The union-find's mark of a component's root, once the components are known.
constexpr std::uint32_t kRoot = std::uint32_t{1} << 31;

// The union-find over segments: each component's root is its first
// segment, so that parent[s] <= s always.
std::uint32_t rootOf(std::vector<std::uint32_t>& parent, std::uint32_t s) {
  // Each step points s at its grandparent, which shortens the path for later calls. The loop ends
  // because a parent is never larger than its child.
  while (parent[s] != s) {
    parent[s] = parent[parent[s]];
    s = parent[s];
  }
  return s;
}

// The larger root is hung under the smaller, which keeps a component's root its lowest segment.
// Uniting the roots 7 and 3 sets parent[7] to 3, and uniting a segment with its own component
// changes nothing.
void unite(std::vector<std::uint32_t>& parent, std::uint32_t a, std::uint32_t b) {
  a = rootOf(parent, a);
  b = rootOf(parent, b);
  if (a < b) {
    parent[b] = a;
  } else if (b < a) {
    parent[a] = b;
  }
}

// One chain as a partition's file holds it, and as the merge reads it back.
struct Chain {
  // The lowest input number among the chain's segments, by which the merge orders the chains.
  std::uint64_t first = 0;
  bool closed = false;
  std::vector<geometry::Coord> points;
  // One value for each point where the input has Z or M, otherwise empty.
  std::vector<double> z, m;
  // Filled only with provenance, like the two fields after it. There is one segment and one
  // reversed flag between each two neighbouring points, so one fewer than the points.
  std::vector<std::uint64_t> segments;
  std::vector<std::uint8_t> reversed;
  std::vector<std::int64_t> fids;
};

}  // namespace

// Gives the first option or output format that cannot be done in partitions, worded for a message.
// An empty string means that the request is accepted.
std::string PartitionedRefusal(const JoinRequest& request, Format output) {
  if (request.tolerance) return "--tolerance";
  if (!request.groupBy.empty()) return "--group-by";
  if (request.keepFirst) return "--keep first";
  if (request.collect) return "--collect";
  if (request.node != JoinRequest::Noding::kNone) return "--node";
  if (request.polygons) return "--polygons";
  if (!WritesInParts(output)) return std::string(FormatName(output)) + " output";
  return {};
}

// What add gathers and finish uses up.
struct PartitionedJoin::State {
  JoinRequest request;
  PartitionLimits limits;
  SegmentTable dimensions;
  bool first = true;
  double largestKept = 0;  // with decimals, the largest |x| * 10^N that still keeps keys apart
  std::vector<ChunkInfo> chunks;
  // The segments file exists only when the input cannot be read again. Z and M get their files at
  // the first chunk that has them, and only beside a segments file.
  std::optional<SpillWriter> segments, z, m;
  std::vector<SpillWriter> buckets;
  // One entry for each segment added so far. During add each segment is its own root; finish
  // unites them and later reuses the array for sizes and partition numbers.
  std::vector<std::uint32_t> parent;

  std::string file(const std::string& name) const { return limits.folder + "/" + name; }
};

PartitionedJoin::PartitionedJoin(const JoinRequest& request, PartitionLimits limits)
    : state_(std::make_unique<State>()) {
  request.Validate();
  // WKT can be written in parts, so this tests the request's options alone. The real output format
  // is known only in finish, where OrderedOutput checks it.
  if (const std::string refused = PartitionedRefusal(request, Format::kWkt); !refused.empty()) {
    throw PartitionRefused("the partitioned join does not do " + refused);
  }
  State& s = *state_;
  s.request = request;
  s.limits = std::move(limits);
  s.limits.memoryBytes = std::max<std::size_t>(s.limits.memoryBytes, 1);
  // From 2^52 on, neighbouring doubles are at least 1 apart, so scaled values no longer have
  // fractions to round. With 3 decimals the limit is 2^52 / 1000, about 4.5e12.
  if (request.decimals) s.largestKept = std::ldexp(1.0, 52) / std::pow(10.0, *request.decimals);
  // A bucket is sorted in memory: a quarter of the budget each.
  const std::size_t bucketBytes = std::max<std::size_t>(s.limits.memoryBytes / 4, 1);
  // With a budget of 1,000,000,000 bytes and 100,000,000 expected ends, 2,400,000,000 bytes of
  // records over 250,000,000 a bucket give 9, plus 1 makes 10 buckets. If more than kMostFiles
  // would be needed, the buckets grow instead.
  const std::size_t buckets =
      clampTo(s.limits.expectedEnds * sizeof(EndRecord) / bucketBytes + 1, 1, kMostFiles);
  // The buckets' buffers share an eighth of the budget, but each has at least 4,096 bytes and at
  // most 1 MiB.
  const std::size_t buffer = clampTo(s.limits.memoryBytes / 8 / buckets, 4096, 1 << 20);
  if (!s.limits.reread) s.segments.emplace(s.file("segments"));
  for (std::size_t b = 0; b < buckets; ++b) {
    s.buckets.emplace_back(s.file("bucket-" + std::to_string(b)), buffer);
  }
}

PartitionedJoin::~PartitionedJoin() = default;

const SegmentTable& PartitionedJoin::dimensions() const {
  return state_->dimensions;
}

// Takes one chunk, whose segments are numbered on from the earlier ones, and leaves it empty. The
// limit on segments and the coordinates are checked before any of the chunk's records are written.
void PartitionedJoin::add(SegmentTable&& chunk) {
  State& s = *state_;
  if (s.first) {
    s.dimensions.crsWkt = chunk.crsWkt;
    s.dimensions.crsCode = chunk.crsCode;
    s.dimensions.layer = chunk.layer;
    s.first = false;
  }
  // A later chunk may supply a missing CRS code, while the WKT and the layer stay those of the
  // first chunk.
  if (s.dimensions.crsCode.empty()) s.dimensions.crsCode = chunk.crsCode;
  const std::size_t count = chunk.segments.size();
  const std::size_t base = s.parent.size();
  // The top bit of an entry must stay free for kRoot. Keeping the total below 2^31 means that
  // segment numbers, component sizes and partition numbers all fit in the 31 bits below it.
  if (base + count >= kRoot) throw PartitionRefused("more than 2,147,483,647 segments");
  // The matching key of every end: the point as JoinLines matches it.
  std::optional<geometry::KeyedEnds> keyed;
  if (s.request.decimals) {
    for (const geometry::Segment& segment : chunk.segments) {
      for (const geometry::Coord& p : segment.pts) {
        // Written as a negated "less than" so that NaN is refused too, since every comparison with
        // NaN is false.
        if (!(std::abs(p.x) < s.largestKept && std::abs(p.y) < s.largestKept)) {
          throw PartitionRefused("coordinates too large for " +
                                 std::to_string(*s.request.decimals) +
                                 " decimals to be told apart by their rounded values");
        }
      }
    }
    geometry::LineJoinOptions options;
    options.decimals = s.request.decimals;
    keyed = geometry::EndKeys(chunk.segments, options);
  } else {
    // EndKeys' checks of the coordinates, without its tables.
    for (const geometry::Segment& segment : chunk.segments) {
      for (const geometry::Coord& p : segment.pts) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
          (void)geometry::EndKeys(std::span(&segment, 1));  // throws its own message
        }
      }
    }
  }
  if (s.segments) {
    for (std::size_t i = 0; i < count; ++i) {
      // Where the input has no features, the segment's own number serves as its feature. The
      // second reading in finish forms the same number from its running count.
      const std::int64_t feature = chunk.feature.empty() ? static_cast<std::int64_t>(base + i)
                                                         : chunk.featureIds[chunk.feature[i]];
      s.segments->put(SegmentRecord{chunk.segments[i], feature});
    }
  }
  // The ends dealt to their buckets on every thread, a share of the
  // segments each, then written bucket by bucket in the shares' order, so
  // that a bucket's file holds its ends in input order.
  const std::size_t bucketCount = s.buckets.size();
  // Below 65,536 segments a single share does the work.
  const std::size_t shares = count < (1 << 16) ? 1 : geometry::AvailableThreads();
  std::vector<std::vector<std::vector<EndRecord>>> dealt(
      shares, std::vector<std::vector<EndRecord>>(bucketCount));
  // The shares only read the chunk and the keys, and each writes to its own row of dealt, so they
  // need no lock.
  geometry::ForEachShare(
      count, shares, shares, [&](std::size_t share, std::size_t from, std::size_t to) {
        const auto record = [&](std::size_t i, std::size_t end) {
          // With decimals the key is the rounded point, not the original. Ends that round to the
          // same point could otherwise land in different buckets and never be compared.
          const geometry::Coord point =
              keyed ? keyed->points[keyed->key[2 * i + end]] : chunk.segments[i].pts[end];
          return EndRecord{bitsOf(point.x), bitsOf(point.y), static_cast<std::uint32_t>(base + i),
                           0};
        };
        // Equal keys hash alike, so all the ends at one point meet in one bucket, whichever chunk
        // they came from.
        const auto bucketOf = [&](const EndRecord& r) { return mixed(r.x, r.y) % bucketCount; };
        // Counted first, so that the buckets' buffers are made to size.
        std::vector<std::size_t> sizes(bucketCount, 0);
        for (std::size_t i = from; i < to; ++i) {
          for (std::size_t end = 0; end < 2; ++end) ++sizes[bucketOf(record(i, end))];
        }
        for (std::size_t b = 0; b < bucketCount; ++b) dealt[share][b].reserve(sizes[b]);
        for (std::size_t i = from; i < to; ++i) {
          for (std::size_t end = 0; end < 2; ++end) {
            const EndRecord r = record(i, end);
            dealt[share][bucketOf(r)].push_back(r);
          }
        }
      });
  for (std::size_t b = 0; b < bucketCount; ++b) {
    for (std::vector<std::vector<EndRecord>>& share : dealt) {
      s.buckets[b].write(share[b].data(), share[b].size() * sizeof(EndRecord));
      // The swap gives the memory back at once, where clear would keep the capacity until the
      // whole chunk was dealt.
      std::vector<EndRecord>().swap(share[b]);
    }
  }
  // The dimension is recorded even when nothing is spilled, because finish takes hasZ from it to
  // lay out the partition records. M is handled the same way.
  if (chunk.hasZ) {
    if (!s.z && s.segments) s.z.emplace(s.file("z"));
    if (s.z) putVector(*s.z, chunk.z);
    s.dimensions.hasZ = true;
  }
  if (chunk.hasM) {
    if (!s.m && s.segments) s.m.emplace(s.file("m"));
    if (s.m) putVector(*s.m, chunk.m);
    s.dimensions.hasM = true;
  }
  s.chunks.push_back({count, chunk.hasZ, chunk.hasM});
  s.parent.resize(base + count);
  // Numbers the new entries base, base + 1 and so on, making each new segment its own root.
  std::iota(s.parent.begin() + static_cast<std::ptrdiff_t>(base), s.parent.end(),
            static_cast<std::uint32_t>(base));
  chunk = {};
}

// Uses up the state: the spill files are removed as they are read, and the buckets and parent are
// emptied.
PartitionCounts PartitionedJoin::finish(Format format,
                                        const std::function<void(std::string_view)>& sink,
                                        const std::function<void(const std::string&)>& step) {
  namespace fs = std::filesystem;
  State& s = *state_;
  const auto say = [&](const std::string& what) {
    if (step) step(what);
  };
  PartitionCounts counts;
  const std::size_t total = s.parent.size();
  counts.segments = total;
  counts.buckets = s.buckets.size();
  if (s.segments) s.segments->close();
  if (s.z) s.z->close();
  if (s.m) s.m->close();
  const bool hasZ = s.dimensions.hasZ, hasM = s.dimensions.hasM;

  // Stage 2: the ends of each key, sorted together in their bucket, unite
  // their segments.
  for (std::size_t b = 0; b < s.buckets.size(); ++b) {
    say("finding the components: bucket " + std::to_string(b + 1) + " of " +
        std::to_string(s.buckets.size()));
    const std::string path = s.buckets[b].path();
    s.buckets[b].close();
    std::vector<EndRecord> ends;
    {
      // The inner scope ends the reader before its file is removed.
      SpillReader in(path);
      getVector(in, ends, in.size() / sizeof(EndRecord));
    }
    fs::remove(path);
    // Sorted on every thread: the ends are dealt to the threads by another
    // part of their key's hash, so that the ends of a key stay together.
    const std::size_t threads = ends.size() < (1 << 16) ? 1 : geometry::AvailableThreads();
    std::vector<std::size_t> start(threads + 1, 0);
    if (threads > 1) {
      const auto share = [&](const EndRecord& end) {
        // The ends of a bucket already agree in their hash modulo the bucket count. Using the low
        // part again could send them all to one thread, as with 8 buckets and 4 threads, so higher
        // bits are taken.
        return (mixed(end.x, end.y) >> 40) % threads;
      };
      // Counts are stored one place up, so that the running sum turns them into starts. Three ends
      // with shares 0, 1, 0 on two threads count as {0, 2, 1} and sum to {0, 2, 3}: thread 0 sorts
      // [0, 2) and thread 1 sorts [2, 3).
      for (const EndRecord& end : ends) ++start[share(end) + 1];
      std::partial_sum(start.begin(), start.end(), start.begin());
      std::vector<EndRecord> dealt(ends.size());
      // The next free place in each thread's range, moved on as its ends are copied there.
      std::vector<std::size_t> fill(start.begin(), start.end() - 1);
      for (const EndRecord& end : ends) dealt[fill[share(end)]++] = end;
      ends.swap(dealt);
    } else {
      start[1] = ends.size();
    }
    geometry::ForEachTask(threads, threads, [&](std::size_t t) {
      std::sort(ends.begin() + static_cast<std::ptrdiff_t>(start[t]),
                ends.begin() + static_cast<std::ptrdiff_t>(start[t + 1]),
                [](const EndRecord& a, const EndRecord& b) {
                  // The bits are compared as integers, which is not numeric order for negative
                  // values. That is enough here, as the sort only has to bring equal keys
                  // together.
                  return a.x != b.x ? a.x < b.x : a.y < b.y;
                });
    });
    // Comparing neighbours is enough: for one key held by segments 4, 9 and 2, uniting 4 with 9
    // and 9 with 2 leaves all three under root 2. This runs on one thread because unite changes
    // the shared parent array.
    for (std::size_t i = 1; i < ends.size(); ++i) {
      if (ends[i].x == ends[i - 1].x && ends[i].y == ends[i - 1].y) {
        unite(s.parent, ends[i - 1].segment, ends[i].segment);
      }
    }
  }
  s.buckets.clear();

  // Stage 3: every segment's root, the components' sizes, and the
  // partitions: whole components in the order of their first segments.
  // The one array holds both: a root's entry is kRoot and its component's
  // size, then its partition; every other segment's is its root.
  std::vector<std::uint32_t>& parent = s.parent;
  const auto isRoot = [](std::uint32_t entry) { return (entry & kRoot) != 0; };
  // Must go upwards, as a parent has a lower number than its child. From {0, 0, 1, 3}, segment 0
  // becomes a root of size 1, segment 1 raises it to 2, segment 2 finds root 0 through segment 1
  // and raises it to 3, and segment 3 becomes a root of size 1.
  for (std::size_t seg = 0; seg < total; ++seg) {
    const std::uint32_t up = parent[seg];
    if (up == seg) {
      parent[seg] = kRoot | 1;
      continue;
    }
    // Every segment before this one holds its root already.
    const std::uint32_t root = isRoot(parent[up]) ? up : parent[up];
    parent[seg] = root;
    // Adds to the size held under the mark, which cannot run into the mark because the total is
    // below 2^31.
    ++parent[root];
  }
  // Holds from here until parent is freed, since the packing below changes only the roots'
  // entries.
  const auto rootOfSegment = [&](std::size_t seg) {
    return isRoot(parent[seg]) ? seg : std::size_t{parent[seg]};
  };
  // As many partitions as files may be open at once, past which they grow.
  const std::size_t capacity = std::max<std::size_t>(
      {s.limits.memoryBytes / kJoinBytesPerSegment, 1, total / kMostFiles + 1});
  std::vector<std::size_t> partitionSizes;
  std::size_t load = 0;
  for (std::size_t seg = 0; seg < total; ++seg) {
    if (!isRoot(parent[seg])) continue;
    const std::size_t size = parent[seg] & ~kRoot;
    ++counts.components;
    counts.largestComponent = std::max(counts.largestComponent, size);
    const bool oversized = size > capacity;
    // Components are taken in order and never split. With a capacity of 10, sizes 4, 5, 3, 12 and
    // 2 give partitions of 9, 3, 12 and 2: the 3 would overfill the first, the 12 is oversized,
    // and the 2 may not join it.
    if (partitionSizes.empty() || oversized || load + size > capacity) {
      partitionSizes.push_back(0);
      load = 0;
      counts.oversized += oversized ? 1 : 0;
    }
    // The size has been read, so the partition's number can take its place under the mark.
    parent[seg] = kRoot | static_cast<std::uint32_t>(partitionSizes.size() - 1);
    partitionSizes.back() += size;
    // An oversized component fills its partition alone.
    load = oversized ? capacity : load + size;
  }
  counts.partitions = partitionSizes.size();

  // The segments, with their Z and M, routed to their partitions' files.
  say("sorting " + std::to_string(total) + " segments into " + std::to_string(counts.partitions) +
      " partitions");
  const std::size_t partitions = counts.partitions;
  std::vector<std::string> partitionFiles;
  {
    std::vector<SpillWriter> out;
    const std::size_t buffer =
        clampTo(s.limits.memoryBytes / 8 / std::max<std::size_t>(partitions, 1), 4096, 1 << 20);
    for (std::size_t p = 0; p < partitions; ++p) {
      partitionFiles.push_back(s.file("partition-" + std::to_string(p)));
      out.emplace_back(partitionFiles.back(), buffer);
    }
    std::size_t seg = 0;
    // Stands for Z or M in segments whose chunk had none while another chunk did, so that all
    // records of a partition file have the same layout.
    const double none = std::nan("");
    // Must be called once for each segment in input order, because seg, which it moves on itself,
    // is the only link to the segment's entry in parent. The fields must be written in the order
    // in which stage 4 takes them.
    const auto route = [&](const SegmentRecord& record, const std::array<double, 2>& z,
                           const std::array<double, 2>& m) {
      SpillWriter& to = out[parent[rootOfSegment(seg)] & ~kRoot];
      to.put(static_cast<std::uint32_t>(seg));
      to.put(record);
      if (hasZ) to.put(z);
      if (hasM) to.put(m);
      ++seg;
    };
    if (s.segments) {
      SpillReader segments(s.file("segments"));
      std::optional<SpillReader> z, m;
      if (s.z) z.emplace(s.file("z"));
      if (s.m) m.emplace(s.file("m"));
      for (const ChunkInfo& chunk : s.chunks) {
        for (std::size_t i = 0; i < chunk.count; ++i) {
          const auto record = segments.take<SegmentRecord>();
          std::array<double, 2> zs{none, none}, ms{none, none};
          // Read only for chunks that had Z. Taking a pair for any other chunk would shift the
          // values of all the segments after it.
          if (chunk.z) zs = z->take<std::array<double, 2>>();
          if (chunk.m) ms = m->take<std::array<double, 2>>();
          route(record, zs, ms);
        }
      }
    } else {
      // The input read once more, in the same chunks, rather than a copy of
      // its segments kept on disk.
      const auto changed = [] {
        return std::runtime_error("the input changed while it was joined");
      };
      s.limits.reread([&](SegmentTable&& chunk) {
        // Checked before routing, as a segment past the total would have no entry in parent. An
        // input that has become shorter is caught after the reading.
        if (seg + chunk.segments.size() > total) throw changed();
        for (std::size_t i = 0; i < chunk.segments.size(); ++i) {
          const std::int64_t feature = chunk.feature.empty() ? static_cast<std::int64_t>(seg)
                                                             : chunk.featureIds[chunk.feature[i]];
          std::array<double, 2> zs{none, none}, ms{none, none};
          if (chunk.hasZ) zs = {chunk.z[2 * i], chunk.z[2 * i + 1]};
          if (chunk.hasM) ms = {chunk.m[2 * i], chunk.m[2 * i + 1]};
          route(SegmentRecord{chunk.segments[i], feature}, zs, ms);
        }
      });
      if (seg != total) throw changed();
    }
    for (SpillWriter& file : out) file.close();
  }
  // Frees the array before the joins need the memory.
  std::vector<std::uint32_t>().swap(parent);
  // Removing a file that does not exist is no error here, so the names need no test for whether
  // they were ever opened.
  for (const char* name : {"segments", "z", "m"}) fs::remove(s.file(name));

  // Stage 4: each partition joined in memory on its own segments; the
  // chains' segments are recorded for their first segment.
  JoinRequest local = s.request;
  // The lowest segment of each chain is looked up below, so the join has to report the chains'
  // segments even when the output does not ask for them. A request that sets keepFirst itself was
  // refused in the constructor.
  local.keepFirst = !local.provenance;  // with no fields: the chains' segments, nothing more
  const bool provenance = s.request.provenance;
  std::vector<std::string> chainFiles;
  for (std::size_t p = 0; p < partitions; ++p) {
    say("joining partition " + std::to_string(p + 1) + " of " + std::to_string(partitions) + " (" +
        std::to_string(partitionSizes[p]) + " segments)");
    // Only a component larger than the capacity can make a partition this large, as the packing
    // puts nothing else beside it.
    if (partitionSizes[p] > capacity) {
      // One component, too large to be joined with its points.
      chainFiles.push_back(s.file("chains-" + std::to_string(p)));
      SpillWriter out(chainFiles.back());
      WalkOnKeys(partitionFiles[p], partitionSizes[p], s.request, hasZ, hasM, s.limits.memoryBytes,
                 s.limits.folder, out);
      out.close();
      fs::remove(partitionFiles[p]);
      continue;
    }
    SegmentTable table;
    table.hasZ = hasZ;
    table.hasM = hasM;
    // Maps a segment's place in this partition to its number in the input. Records were routed in
    // input order, so the numbers rise.
    std::vector<std::uint32_t> global;
    {
      const std::size_t n = partitionSizes[p];
      global.reserve(n);
      table.segments.reserve(n);
      table.feature.reserve(n);
      table.featureIds.reserve(n);
      SpillReader in(partitionFiles[p]);
      std::uint32_t seg = 0;
      // The segment number opens each record, so a failed get here is the normal end of the file.
      while (in.get(seg)) {
        const auto record = in.take<SegmentRecord>();
        global.push_back(seg);
        // A feature's segments follow one another in the input, and so in
        // its partition: a new id is a new feature.
        if (table.featureIds.empty() || table.featureIds.back() != record.feature) {
          table.featureIds.push_back(record.feature);
        }
        // Features 7, 7 and 9 give featureIds {7, 9} and feature {0, 0, 1}.
        table.feature.push_back(table.featureIds.size() - 1);
        table.segments.push_back(record.segment);
        for (const auto& [has, values] : {std::pair{hasZ, &table.z}, std::pair{hasM, &table.m}}) {
          if (!has) continue;
          const auto both = in.take<std::array<double, 2>>();
          values->push_back(both[0]);
          values->push_back(both[1]);
        }
      }
    }
    fs::remove(partitionFiles[p]);
    const JoinedDataset joined = RunJoin(table, local);
    const geometry::JoinedLines& lines = joined.lines;
    chainFiles.push_back(s.file("chains-" + std::to_string(p)));
    SpillWriter out(chainFiles.back());
    for (std::size_t line = 0; line < lines.size(); ++line) {
      const std::size_t from = lines.offsets[line], to = lines.offsets[line + 1];
      const std::size_t itemFrom = from - line, itemTo = to - line - 1;
      // The lowest place in the partition is also the lowest input number, because global rises.
      const std::size_t first =
          *std::min_element(lines.segments.begin() + static_cast<std::ptrdiff_t>(itemFrom),
                            lines.segments.begin() + static_cast<std::ptrdiff_t>(itemTo));
      // Each chain is written as its first segment, vertex count, closed flag and points, then Z
      // and M vertex by vertex, then the provenance. The reader in stage 5 takes them in exactly
      // this order, so both must change together.
      out.put(std::uint64_t{global[first]});
      out.put(std::uint64_t{to - from});
      out.put(std::uint8_t{lines.closed[line]});
      out.write(lines.points.data() + from, (to - from) * sizeof(geometry::Coord));
      for (std::size_t v = from; v < to; ++v) {
        if (hasZ) out.put(ZOfVertex(table, lines, v));
        if (hasM) out.put(MOfVertex(table, lines, v));
      }
      if (provenance) {
        for (std::size_t k = itemFrom; k < itemTo; ++k) {
          out.put(std::uint64_t{global[lines.segments[k]]});
          out.put(std::uint8_t{lines.reversed[k]});
        }
        const std::vector<std::int64_t>& fids = joined.attributes.fids[line];
        out.put(std::uint64_t{fids.size()});
        putVector(out, fids);
      }
    }
    out.close();
  }

  // Stage 5: the chains merged by first segment and written in order.
  say("writing " + std::to_string(partitions) + " partitions' lines in order");
  std::vector<SpillReader> sources;
  // The readers are all open together and share a quarter of the budget, within the same bounds as
  // the writers' buffers.
  const std::size_t buffer =
      clampTo(s.limits.memoryBytes / 4 / std::max<std::size_t>(partitions, 1), 4096, 1 << 20);
  for (const std::string& path : chainFiles) sources.emplace_back(path, buffer);
  std::vector<Chain> current(partitions);
  // Loads the partition's next chain into current[p], over the one before, and returns false once
  // its file is at its end.
  const auto next = [&](std::size_t p) {
    SpillReader& in = sources[p];
    Chain& chain = current[p];
    if (!in.get(chain.first)) return false;
    const auto vertices = in.take<std::uint64_t>();
    chain.closed = in.take<std::uint8_t>() != 0;
    getVector(in, chain.points, vertices);
    // Z and M are appended below, so the values of the chain before must go first; the other
    // vectors are resized.
    chain.z.clear();
    chain.m.clear();
    for (std::size_t v = 0; v < vertices; ++v) {
      if (hasZ) chain.z.push_back(in.take<double>());
      if (hasM) chain.m.push_back(in.take<double>());
    }
    if (provenance) {
      chain.segments.resize(vertices - 1);
      chain.reversed.resize(vertices - 1);
      for (std::size_t k = 0; k + 1 < vertices; ++k) {
        chain.segments[k] = in.take<std::uint64_t>();
        chain.reversed[k] = in.take<std::uint8_t>();
      }
      getVector(in, chain.fids, in.take<std::uint64_t>());
    }
    return true;
  };
  using Next = std::pair<std::uint64_t, std::size_t>;  // a partition's next first segment
  // With std::greater the lowest first segment is on top. Each partition has at most one entry,
  // for the chain now in current.
  std::priority_queue<Next, std::vector<Next>, std::greater<>> queue;
  for (std::size_t p = 0; p < partitions; ++p) {
    if (next(p)) queue.emplace(current[p].first, p);
  }
  OrderedOutput output(format, s.dimensions, sink);
  // A budget of 64 MiB gives parts of 262,144 vertices; from 1 GiB on the upper bound of 4,194,304
  // holds.
  const std::size_t partVertices =
      clampTo(s.limits.memoryBytes / 4 / 64, 256, std::size_t{4} << 20);
  geometry::JoinedLines part;
  std::vector<double> partZ, partM;
  LineAttributes attributes;
  attributes.provenance = provenance;
  // The part is written before its buffers are emptied. Its offsets start again from 0, as they
  // count points within the part alone.
  const auto flush = [&] {
    Drawing drawing{s.dimensions, part, provenance, &attributes};
    drawing.vertexZ = partZ;
    drawing.vertexM = partM;
    output.write(drawing);
    part = {};
    part.offsets.push_back(0);
    partZ.clear();
    partM.clear();
    attributes.fids.clear();
  };
  part.offsets.push_back(0);
  // Chain files starting at segments 0, 5 and at 2, 9 come out as 0, 2, 5, 9. This relies on each
  // file holding its chains in rising order of first segment.
  while (!queue.empty()) {
    const std::size_t p = queue.top().second;
    queue.pop();
    const Chain& chain = current[p];
    part.points.insert(part.points.end(), chain.points.begin(), chain.points.end());
    part.offsets.push_back(part.points.size());
    part.closed.push_back(chain.closed ? 1 : 0);
    partZ.insert(partZ.end(), chain.z.begin(), chain.z.end());
    partM.insert(partM.end(), chain.m.begin(), chain.m.end());
    if (provenance) {
      for (const std::uint64_t seg : chain.segments) part.segments.push_back(seg);
      part.reversed.insert(part.reversed.end(), chain.reversed.begin(), chain.reversed.end());
      attributes.fids.push_back(chain.fids);
    }
    ++counts.lines;
    counts.closed += chain.closed ? 1 : 0;
    counts.points += chain.points.size();
    // Overwrites the chain that was just copied, so everything needed from it must be taken before
    // this.
    if (next(p)) queue.emplace(current[p].first, p);
    // Tested between chains, so that none is split over two parts; a part may exceed the limit by
    // the length of its last chain.
    if (part.points.size() >= partVertices) flush();
  }
  // Writes what is left over. If that is nothing, OrderedOutput passes over the empty part.
  flush();
  output.finish();
  // Ends the readers before their files are removed.
  sources.clear();
  for (const std::string& path : chainFiles) fs::remove(path);
  return counts;
}

}  // namespace io::partition
