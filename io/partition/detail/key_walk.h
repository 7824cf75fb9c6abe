// The walk of a component larger than a partition on its ends' keys alone
// (geometry::WalkEndKeys), its vertices' points, Z and M gathered from its
// partition's file afterwards, so that its coordinates are never held with
// the walk's tables. The keys are found as the components were: the ends
// spilled to buckets by their key's hash, each bucket sorted. Internal to
// io/partition.
#pragma once

#include <cstddef>
#include <string>

#include "io/join_request.h"
#include "io/partition/spill_file.h"

namespace io::partition::detail {

// Walks the `segments` segments of the partition file `file` (records of
// the global segment, SegmentRecord, then Z and M pairs where the input has
// them) under `request`, and writes its chains to `out` as a partition's
// chain file holds them; its own files go to `folder`.
void WalkOnKeys(const std::string& file, std::size_t segments, const JoinRequest& request,
                bool hasZ, bool hasM, std::size_t memoryBytes, const std::string& folder,
                SpillWriter& out);

}  // namespace io::partition::detail
