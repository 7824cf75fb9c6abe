// The blocks of the BLOCKS section by name, without regard to case, as in CAD
// programs; the first definition of a name is the one inserted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "io/dxf/entities.h"
#include "io/dxf/groups.h"

namespace io::dxf {

struct Block {
  std::string_view name;
  Point3 base;
  bool external = false;
  std::size_t first = 0;  // its entities' groups
  std::size_t end = 0;
  std::vector<Entity> entities;  // read (counted) once its inserts are counted
  bool made = false;             // their shapes made, once first drawn
  // Counted once: how much one insert of it gives, and how many levels of
  // blocks it spans (1 with no inserts).
  enum class Count { kNot, kUnderWay, kDone } count = Count::kNot;
  std::uint64_t cost = 0;
  int height = 0;
};

class BlockTable {
 public:
  // The block whose BLOCK entity is the group `at` and whose ENDBLK is
  // `endBlock`.
  void add(const Groups& groups, std::size_t at, std::size_t endBlock);
  Block* find(std::string_view name);

 private:
  std::vector<Block> blocks_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace io::dxf
