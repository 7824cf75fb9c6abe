// The join of an input larger than the memory, on one machine, with the
// bytes of the in-memory join (RunJoin, then the writer) as its output.
//
// Stages, each holding at most about `memoryBytes` of tables:
// 1. add(): each chunk of the input as it is read: its segments (with Z, M
//    and feature id) spilled to a file unless the input can be read again,
//    and every end's matching key (the
//    point as JoinLines matches it) spilled to one of several bucket files
//    by the key's hash.
// 2. Per bucket, the ends of one key found by sorting, their segments united
//    in a union-find over every segment (4 bytes a segment): the connected
//    components, since chains never cross one.
// 3. Whole components packed into partitions of at most the memory's worth
//    of segments (and at most 256 partitions, which then grow past it), in the order of their first
//    segments, and the segments (spilled, or read again) routed to their partition's file, in
//    order.
// 4. Each partition joined in memory by RunJoin on its segments alone: a
//    chain never leaves its component and a vertex's point, source, Z and M
//    come from ends of its own key, so each partition gives exactly the
//    whole input's chains of its components. Its chains go to a file with
//    their first segment (the smallest in the chain).
// 5. The partitions' chains merged by first segment, which is the order of
//    the whole join, and written a part at a time (see OrderedOutput).
//
// What it does not do, which PartitionedRefusal names: tolerance (whose
// clusters cross any bucket border), groups, keepFirst, collect, noding,
// polygons, and the
// outputs that are not written a part at a time. With decimals, the rounded
// point is the key, which tells keys apart only while |x| * 10^N stays below
// 2^52; past that add() throws PartitionRefused.
// A component larger than a partition (counted in `oversized`) is walked in
// a partition of its own on its ends' keys alone (geometry::WalkEndKeys;
// about 80 bytes a segment at the peak with its keys' tables, which the
// limit does not bound), its vertices' points, Z and M read back from the
// partition's file afterwards. At most 2^31 - 1 segments (PartitionRefused
// past that): the union-find's one array also marks the roots and holds
// their sizes and partitions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "io/formats.h"
#include "io/join_request.h"
#include "io/table/segment_table.h"

namespace io::partition {

// The request or input is one the partitioned join cannot do.
class PartitionRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Why the partitioned join cannot do `request` into `output` ("tolerance"
// ...), empty when it can.
std::string PartitionedRefusal(const JoinRequest& request, Format output);

// The bytes a segment takes in a partition's join (its table, RunJoin's
// tables and its chains), from which a partition's size follows.
inline constexpr std::size_t kJoinBytesPerSegment = 160;

struct PartitionLimits {
  std::string folder;            // where the stages' files go; the caller removes it
  std::size_t memoryBytes = 0;   // the tables' budget
  std::size_t expectedEnds = 0;  // an estimate, for the number of buckets
  // When given, reread(take) reads the input once more, handing take() the
  // chunks add() had, in order: the segments are then routed from it rather
  // than from a copy spilled to disk (for an input that is a file).
  std::function<void(const std::function<void(SegmentTable&&)>& take)> reread;
};

struct PartitionCounts {
  std::size_t segments = 0;
  std::size_t buckets = 0;
  std::size_t components = 0;
  std::size_t largestComponent = 0;
  std::size_t partitions = 0;
  std::size_t oversized = 0;  // partitions of one component larger than a partition
  std::size_t lines = 0;
  std::size_t closed = 0;
  std::size_t points = 0;
};

class PartitionedJoin {
 public:
  // Throws PartitionRefused for a request PartitionedRefusal names.
  PartitionedJoin(const JoinRequest& request, PartitionLimits limits);
  ~PartitionedJoin();
  PartitionedJoin(const PartitionedJoin&) = delete;
  PartitionedJoin& operator=(const PartitionedJoin&) = delete;

  // Stage 1 for the next chunk of the input, whose feature ids are the whole
  // input's. Its fields, CRS and layer are taken from the first chunk.
  void add(SegmentTable&& chunk);
  // What the output says of the input: its dimensions and CRS.
  const SegmentTable& dimensions() const;
  // Stages 2 to 5, the output in `format` handed to `sink` in order;
  // step(what) says which stage runs.
  PartitionCounts finish(Format format, const std::function<void(std::string_view)>& sink,
                         const std::function<void(const std::string&)>& step = {});

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace io::partition
