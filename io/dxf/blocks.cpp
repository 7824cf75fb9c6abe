#include "io/dxf/blocks.h"

#include <limits>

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
    if (group.code == 2 || (group.code == 3 && block.name.empty())) block.name = group.value;
    if (group.code == 10) block.base.x = groups.number(group);
    if (group.code == 20) block.base.y = groups.number(group);
    if (group.code == 30) block.base.z = groups.number(group, true);
  }
  block.external = (groups.flags(at, end) & 4) != 0;
  block.first = end;
  block.end = endBlock;
  if (index_.emplace(blockKey(block.name), blocks_.size()).second) {
    blocks_.push_back(std::move(block));
  }
}

Block* BlockTable::find(std::string_view name) {
  const auto found = index_.find(blockKey(name));
  return found == index_.end() ? nullptr : &blocks_[found->second];
}

Sections ReadSections(const Groups& groups, BlockTable& blocks) {
  Sections sections;
  bool inSection = false;
  bool sawEof = false;
  std::string_view section;
  std::size_t sectionStart = 0;
  std::size_t sectionFirst = 0;
  constexpr std::size_t kNoBlock = std::numeric_limits<std::size_t>::max();
  std::size_t block = kNoBlock;  // the group of the BLOCK being read
  std::size_t at = 0;
  for (; at < groups.size(); ++at) {
    const Group& group = groups[at];
    if (group.code != 0) continue;
    if (group.value == "EOF") {
      sawEof = true;
      break;
    }
    if (group.value == "SECTION") {
      inSection = true;
      sectionStart = group.offset;
      sectionFirst = at + 1;
      section = at + 1 < groups.size() && groups[at + 1].code == 2 ? groups[at + 1].value
                                                                   : std::string_view();
      block = kNoBlock;
    } else if (group.value == "ENDSEC") {
      if (block != kNoBlock) groups.failAt(block, "BLOCK without its ENDBLK");
      if (inSection && section == "ENTITIES") sections.entities.emplace_back(sectionFirst, at);
      inSection = false;
      section = {};
    } else if (section == "BLOCKS" && group.value == "BLOCK") {
      if (block != kNoBlock) groups.failAt(block, "BLOCK without its ENDBLK");
      block = at;
    } else if (section == "BLOCKS" && group.value == "ENDBLK" && block != kNoBlock) {
      blocks.add(groups, block, at);
      block = kNoBlock;
    }
  }
  // A file cut off in transit still parses; only its end tells.
  if (inSection && section == "ENTITIES") sections.entities.emplace_back(sectionFirst, at);
  if (inSection) {
    sections.cutOff = {sectionStart,
                       "the section that starts here has no ENDSEC: is the file cut off?"};
  } else if (!sawEof) {
    sections.cutOff = {groups.textSize(), "the file ends without EOF: is it cut off?"};
  }
  return sections;
}

}  // namespace io::dxf
