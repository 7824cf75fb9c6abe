/*
 * One pass over the groups, acting only on those of code 0, finds the range of each ENTITIES
 * section and hands every finished BLOCK to the block table. It stops at the first EOF. A block
 * still open at an ENDSEC or at the next BLOCK fails at once, whereas a missing end is only noted
 * in the result, for the caller to report.
 */
#include "io/dxf/sections.h"

#include <limits>
#include <string_view>

namespace io::dxf {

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
      // Without a group of code 2 right after SECTION the name is empty and matches neither
      // ENTITIES nor BLOCKS, so the section is passed over.
      section = at + 1 < groups.size() && groups[at + 1].code == 2 ? groups[at + 1].value
                                                                   : std::string_view();
      block = kNoBlock;
    } else if (group.value == "ENDSEC") {
      if (block != kNoBlock) groups.failAt(block, "BLOCK without its ENDBLK");
      // Half open: SECTION at group 4 and ENDSEC at 20 give 5 to 20, the name's group included.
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
  // An open section is reported before a missing EOF, also when the EOF stands inside that
  // section.
  if (inSection) {
    sections.cutOff = {sectionStart,
                       "the section that starts here has no ENDSEC: is the file cut off?"};
  } else if (!sawEof) {
    sections.cutOff = {groups.textSize(), "the file ends without EOF: is it cut off?"};
  }
  return sections;
}

}  // namespace io::dxf
