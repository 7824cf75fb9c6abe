/*
 * Keys each BLOCK by its name with ASCII letters put in upper case, so that add and find meet
 * whatever case an INSERT uses.
 */
#include "io/dxf/blocks.h"

namespace io::dxf {
namespace {

std::string blockKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

}  // namespace

void BlockTable::add(const Groups& groups, std::size_t at, std::size_t endBlock) {
  Block block;
  const std::size_t end = groups.nextEntity(at);
  for (std::size_t i = at + 1; i < end; ++i) {
    const Group& group = groups[i];
    // A name from group 3 stands only until a group 2 gives one.
    if (group.code == 2 || (group.code == 3 && block.name.empty())) block.name = group.value;
    if (group.code == 10) block.base.x = groups.number(group);
    if (group.code == 20) block.base.y = groups.number(group);
    if (group.code == 30) block.base.z = groups.number(group, true);
  }
  block.external = (groups.flags(at, end) & 4) != 0;
  block.first = end;
  block.end = endBlock;
  // The stored index is the slot that push_back fills next, so the two steps belong together; a
  // name already present adds neither.
  if (index_.emplace(blockKey(block.name), blocks_.size()).second) {
    blocks_.push_back(std::move(block));
  }
}

Block* BlockTable::find(std::string_view name) {
  const auto found = index_.find(blockKey(name));
  return found == index_.end() ? nullptr : &blocks_[found->second];
}

}  // namespace io::dxf
