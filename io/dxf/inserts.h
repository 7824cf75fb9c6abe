// The inserts of the ENTITIES section counted before anything is drawn: what
// each gives (its instances times its block's segments, an entity that gives
// none counting as one, nested inserts likewise), charged to the bound one
// insert at a time, so that a small file of nested arrays fails at once, at
// the insert that passes it. The blocks inserted are read here, their
// segments counted but not made. A block that inserts itself, or inserts
// nested more than kMostNesting levels deep, are errors.
#pragma once

#include "io/dxf/blocks.h"
#include "io/dxf/entities.h"
#include "io/dxf/groups.h"
#include "io/dxf/sections.h"
#include "io/dxf/segment_bound.h"

namespace io::dxf {

inline constexpr int kMostNesting = 32;

void CountInserts(const Groups& groups, const Sections& sections, BlockTable& blocks,
                  EntityReader& reader, SegmentBound& bound);

}  // namespace io::dxf
