// ASCII DXF (and binary DXF, read as the ASCII it stands for) as CAD programs
// show the drawing, each entity one feature:
// - LINE; LWPOLYLINE and POLYLINE broken into their segments (closed ones with
//   their closing segment), bulged vertices as arcs; ARC, CIRCLE, ELLIPSE and
//   SPLINE (by its control points; one with fit points only is left out);
//   curves become chords (io/dxf_curves.h). Z comes from LINE's 30 and 31, a 3-D
//   POLYLINE's VERTEX 30, LWPOLYLINE's elevation 38 and a 2-D POLYLINE's 30
//   (its VERTEX 30 when it has none); a drawing whose Z are all 0 (DXF's value
//   when a group is absent) is a 2-D drawing.
// - An entity with an extrusion direction (210, 220, 230) other than (0, 0, 1)
//   is in its object coordinate system and is placed in the world
//   (io/dxf_space.h); LINE, ELLIPSE, SPLINE and a 3-D POLYLINE are in world
//   coordinates already.
// - INSERT draws its block from the BLOCKS section: base point, insertion
//   point, scale, rotation, the column and row array, the insert's own
//   coordinate system, nested inserts to 32 levels; a block that inserts
//   itself is an error.
// - The drawing may give 64 segments per input byte, at least 5,000,000 and
//   at most what the machine holds (io/dxf/segment_bound.h). Before anything is drawn,
//   the inserts are counted (an inserted entity that gives none counting as
//   one), so that a small file of nested arrays fails at once, at the insert
//   that passes the bound; then each entity's segments are counted from its
//   groups before they are made, and one that passes the bound is refused
//   where it is.
// - Each feature has the field Layer (group 8); a block's entity on layer 0 is
//   on the layer of its insert.
// - Features are numbered in drawing order from 0: each entity of the
//   ENTITIES section takes the next number (also one left out), except that an
//   INSERT is replaced by its block's entities, row by row and column by
//   column, nested inserts likewise. A POLYLINE's VERTEX and SEQEND and an
//   INSERT's ATTRIB belong to their entity.
// - POINT and the filled entities (SOLID, TRACE, 3DFACE, HATCH, and POLYLINE
//   polyface and polygon meshes) are skipped as points and polygons (refused
//   with --strict). Every other entity is left out and named in a warning.
// The file must be whole up to EOF: every section closed and EOF last; what
// follows EOF is ignored.
#include <optional>
#include <stdexcept>
#include <string>

#include "io/dxf/binary.h"
#include "io/dxf/blocks.h"
#include "io/dxf/drawing.h"
#include "io/dxf/dxf.h"
#include "io/dxf/entities.h"
#include "io/dxf/groups.h"
#include "io/dxf/inserts.h"
#include "io/dxf/sections.h"
#include "io/dxf/segment_bound.h"
#include "io/scan/beginning.h"
#include "io/scan/numbers.h"
#include "io/scan/places.h"
#include "io/table/table_builder.h"

// The reading in steps: the groups; the sections and the blocks; the inserts
// counted; each entity of the ENTITIES section read, charged to the bound and
// drawn into the table; the warnings and Z.
namespace io::dxf {

bool CheckBeginning(std::string_view head, const std::string& name, bool whole) {
  constexpr std::string_view kSentinelStart = "AutoCAD Binary DXF";
  if (IsBinaryDxf(head)) return true;
  if (!whole && head.size() < kSentinelStart.size() + 4 &&
      (head.starts_with(kSentinelStart) || kSentinelStart.starts_with(head))) {
    return false;  // maybe the sentinel, cut off
  }
  const std::optional<std::string_view> text = scan::PastByteOrderMark(head, whole);
  return text && CheckFirstGroupCode(*text, name, whole);
}

ReadResult ReadDxfSegments(std::string_view text, const std::string& name,
                           const ReadOptions& options) {
  ReadResult result;
  const std::size_t inputBytes = text.size();
  std::string ascii;
  if (IsBinaryDxf(text)) {
    try {
      ascii = AsciiDxfOfBinary(text);
    } catch (const std::runtime_error& error) {
      throw InputError(name + ": " + error.what());
    }
    text = ascii;
  }
  const dxf::Groups groups(scan::WithoutByteOrderMark(text), name);
  dxf::BlockTable blocks;
  const dxf::Sections sections = dxf::ReadSections(groups, blocks);
  dxf::EntityReader reader(groups);
  dxf::SegmentBound bound(groups, inputBytes);
  dxf::CountInserts(groups, sections, blocks, reader, bound);
  dxf::Drawing drawing(groups, blocks, reader, options, result);
  dxf::Entity entity;  // storage reused from entity to entity
  for (const auto& [first, end] : sections.entities) {
    std::size_t at = first;
    while (at < end) {
      if (groups[at].code != 0) {
        ++at;
        continue;
      }
      at = reader.read(at, entity, false, dxf::EntityReader::Segments::kMake, &bound);
      drawing.draw(entity);
    }
  }
  if (sections.cutOff) groups.fail(sections.cutOff->first, sections.cutOff->second);
  drawing.finish();
  return result;
}

}  // namespace io::dxf
