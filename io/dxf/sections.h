// The sections of a DXF drawing: where the ENTITIES are, the blocks of
// BLOCKS, and whether the file is whole (every section closed, EOF last).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "io/dxf/blocks.h"
#include "io/dxf/groups.h"

namespace io::dxf {

struct Sections {
  std::vector<std::pair<std::size_t, std::size_t>> entities;  // groups of each ENTITIES
  // Where the file is cut off, and what to say: reported once the entities
  // have been read, so that a broken one among them is the first error.
  std::optional<std::pair<std::size_t, std::string>> cutOff;
};

// The sections of `groups`, the blocks into `blocks`; a BLOCK without its
// ENDBLK is an error.
Sections ReadSections(const Groups& groups, BlockTable& blocks);

}  // namespace io::dxf
