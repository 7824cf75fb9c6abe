// A DXF drawing as its groups: each group code line paired with its value
// line, up to the EOF group (what follows it is no part of the drawing), with
// the means to read a value and to refuse the input at a group, by its place
// in the file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "io/dxf/space.h"

namespace io::dxf {

struct Group {
  int code;
  std::string_view value;
  std::size_t offset;  // of the value in the text
};

// Whether the first line of `text` can be a group code: only digits, a sign
// and blanks until its end, else the InputError that it is no group code, at
// once, before any line past it is looked at (io/scan/beginning.h).
bool CheckFirstGroupCode(std::string_view text, const std::string& name, bool whole);

class Groups {
 public:
  // Throws InputError "NAME:LINE:COLUMN: ..." for a code that is no number or
  // one without its value.
  Groups(std::string_view text, const std::string& name);

  std::size_t size() const { return groups_.size(); }
  const Group& operator[](std::size_t at) const { return groups_[at]; }
  std::size_t textSize() const { return text_.size(); }

  // The group of the entity after the one whose name is at `at`.
  std::size_t nextEntity(std::size_t at) const;

  [[noreturn]] void fail(std::size_t offset, const std::string& message) const;
  // At the group `at`, which names an entity.
  [[noreturn]] void failAt(std::size_t at, const std::string& message) const {
    fail(groups_[at].offset, message);
  }

  // A coordinate: finite, or for a Z also NaN.
  double number(const Group& group, bool isZ = false) const;
  int integer(const Group& group) const;
  // The entity's flags (group 70) between `at` and `end`, 0 when it has none.
  int flags(std::size_t at, std::size_t end) const;
  // Groups 210, 220 and 230 into `extrusion`; false for any other group.
  bool extrusionGroup(const Group& group, Point3& extrusion) const;
  // From the OCS of `extrusion` to the world; a direction of length 0 is an
  // error at the entity `at`.
  Affine ocsOf(const Point3& extrusion, std::size_t at) const;

 private:
  std::string_view text_;
  const std::string& name_;
  std::vector<Group> groups_;
};

}  // namespace io::dxf
