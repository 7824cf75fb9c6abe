// The segment table of a DXF drawing, entity by entity as CAD programs show
// it: features numbered in drawing order from 0 (an entity left out too), an
// INSERT replaced by its block's entities, row by row and column by column,
// nested inserts likewise; each feature with its Layer, a block's entity on
// layer 0 on the layer of its insert; points and areas skipped (refused with
// --strict), other entities, missing blocks and external references counted
// for warnings; Z kept only when some is not 0.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "io/dxf/blocks.h"
#include "io/dxf/entities.h"
#include "io/dxf/groups.h"
#include "io/scan/numbers.h"
#include "io/scan/places.h"
#include "io/table/read_result.h"
#include "io/table/table_builder.h"

namespace io::dxf {

class Drawing {
 public:
  Drawing(const Groups& groups, BlockTable& blocks, EntityReader& reader,
          const ReadOptions& options, ReadResult& result);

  // Adds the feature or features of an entity of the ENTITIES section.
  void draw(const Entity& entity) { draw(entity, nullptr, {}); }
  // The warnings, and Z when the drawing has any.
  void finish();

 private:
  void draw(const Entity& entity, const Affine* placement, std::string_view insertLayer);
  void drawInsert(const Insert& insert, const Affine* parent, std::string_view layer);
  void drawShape(const Shape& shape, const Affine* placement, std::size_t offset);
  void makeShapes(Block& block);

  const Groups& groups_;
  BlockTable& blocks_;
  EntityReader& reader_;
  const ReadOptions& options_;
  ReadResult& result_;
  TableBuilder build_;
  std::vector<double> z_;  // per end, kept when any is not 0
  std::size_t entity_ = 0;
  SkippedGeometries leftOut_, missing_, external_;  // counts by name, for warnings
};

}  // namespace io::dxf
