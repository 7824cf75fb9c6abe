/*
 * Works out what each top-level INSERT will draw by descending through the blocks it names, and
 * charges that to the bound. insertCost and countBlock call each other, one step per nesting
 * level. Results are kept in the Block itself, so each block is read and counted once however
 * often it is inserted, and its entity list stays there for drawing.
 */
#include "io/dxf/inserts.h"

#include <algorithm>
#include <string>

#include "io/scan/numbers.h"
#include "io/scan/places.h"
#include "io/table/table_builder.h"

namespace io::dxf {
namespace {

class InsertCounter {
 public:
  InsertCounter(const Groups& groups, BlockTable& blocks, EntityReader& reader)
      : groups_(groups), blocks_(blocks), reader_(reader) {}

  // What all the instances of `insert`, met at nesting `level`, give.
  std::uint64_t insertCost(const Insert& insert, std::size_t offset, int level) {
    Block* block = blocks_.find(insert.block);
    if (block == nullptr || block->external) return 1;
    countBlock(*block, offset, level + 1);
    // An empty block still costs one per instance: a 3 by 2 array of it gives 6, and of a block
    // costing 5 gives 30.
    return MultiplyCounts(insert.instances(), std::max<std::uint64_t>(1, block->cost));
  }

 private:
  void countBlock(Block& block, std::size_t offset, int level) {
    if (block.count == Block::Count::kUnderWay) {
      groups_.fail(offset, "block " + scan::Quoted(block.name) + " inserts itself");
    }
    // A finished block is not walked again, so its stored height tells how deep it reaches: height
    // 3 met at level 31 ends at 33, over the limit of 32.
    if (level > kMostNesting ||
        (block.count == Block::Count::kDone && level + block.height - 1 > kMostNesting)) {
      groups_.fail(offset,
                   "block inserts nest more than " + std::to_string(kMostNesting) + " levels deep");
    }
    if (block.count == Block::Count::kDone) return;
    // Set before the descent, so that meeting this block again below itself is caught as a cycle.
    block.count = Block::Count::kUnderWay;
    readBlock(block);
    std::uint64_t cost = 0;
    int height = 1;
    for (const Entity& entity : block.entities) {
      if (entity.kind == Entity::Kind::kLines) {
        cost = AddCounts(cost, std::max<std::uint64_t>(1, entity.segments));
      } else if (entity.kind == Entity::Kind::kInsert) {
        // The descent fills only other blocks' lists, since returning to this one fails, so the
        // loop's iterator stays valid.
        cost = AddCounts(cost, insertCost(entity.insert, entity.offset, level));
        // Must follow insertCost, which has set the inner block's height by now.
        const Block* inner = blocks_.find(entity.insert.block);
        if (inner != nullptr && !inner->external) height = std::max(height, 1 + inner->height);
      } else {
        cost = AddCounts(cost, 1);
      }
    }
    block.cost = cost;
    block.height = height;
    block.count = Block::Count::kDone;
  }

  // The block's entities, their segments counted only: they are made when
  // the block is first drawn, once every insert is known to be inside the
  // bound.
  void readBlock(Block& block) {
    std::size_t at = block.first;
    while (at < block.end) {
      if (groups_[at].code != 0) {
        ++at;
        continue;
      }
      Entity entity;
      at = reader_.read(at, entity, true, EntityReader::Segments::kCount, nullptr);
      if (entity.kind != Entity::Kind::kNothing) block.entities.push_back(std::move(entity));
    }
  }

  const Groups& groups_;
  BlockTable& blocks_;
  EntityReader& reader_;
};

}  // namespace

void CountInserts(const Groups& groups, const Sections& sections, BlockTable& blocks,
                  EntityReader& reader, SegmentBound& bound) {
  InsertCounter counter(groups, blocks, reader);
  Insert insert;
  for (const auto& [first, end] : sections.entities) {
    for (std::size_t at = first; at < end; ++at) {
      if (groups[at].code != 0 || groups[at].value != "INSERT") continue;
      ReadInsert(groups, at, groups.nextEntity(at), insert);
      // Level 0 is the ENTITIES section itself; the block inserted stands at level 1.
      bound.chargeInserts(counter.insertCost(insert, groups[at].offset, 0), at);
    }
  }
}

}  // namespace io::dxf
