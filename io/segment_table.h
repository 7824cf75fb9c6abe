// What a reader gives the tool: the segments as 64-bit points, the Z and M of
// their ends where the input had them, and the input feature each came from
// with that feature's attributes, so that the output keeps everything the
// input had.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "geometry/join_lines.h"

namespace io {

// One attribute value; std::monostate is NULL.
using FieldValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// A field's definition as the input had it, so that an output in a format
// with a schema gets the same one back: kInteger is 32-bit, kInteger64 64-bit;
// dates and times are held as ISO 8601 text ("2023-05-17T13:45:30.123+01:00"),
// binary as its bytes, lists as JSON arrays (kString of kJson) and other kinds
// as their text. Width and precision are 0 when the input did not say.
struct Field {
  enum class Type { kInteger, kInteger64, kReal, kString, kDate, kTime, kDateTime, kBinary };
  // kJson: text that is a JSON value (a list field, as a JSON array).
  enum class Subtype { kNone, kBoolean, kInt16, kFloat32, kJson };
  std::string name;
  Type type = Type::kString;
  Subtype subtype = Subtype::kNone;
  int width = 0;
  int precision = 0;
};

// One feature's values by field position, NULL where none was set. A row
// holds memory for the values it has, not for every field of the table: it
// is dense (one value per field up to the last set) while at least half of
// those are set, and otherwise (field, value) pairs in field order, so that
// features that each bring a few fields of their own, out of thousands in
// the whole input, do not make the table grow with fields times features.
class ValueRow {
 public:
  ValueRow() = default;
  // Dense: the value of field i is values[i].
  ValueRow(std::initializer_list<FieldValue> values) : values_(values) {}

  const FieldValue& get(std::size_t field) const {
    static const FieldValue kNull{};
    if (dense()) return field < values_.size() ? values_[field] : kNull;
    const auto at = std::lower_bound(fields_.begin(), fields_.end(), field);
    return at != fields_.end() && *at == field ? values_[index(at)] : kNull;
  }

  // The value of `field`, to change in place; nullptr where none was set.
  FieldValue* find(std::size_t field) {
    if (dense()) return field < values_.size() ? &values_[field] : nullptr;
    const auto at = std::lower_bound(fields_.begin(), fields_.end(), field);
    return at != fields_.end() && *at == field ? &values_[index(at)] : nullptr;
  }

  void set(std::size_t field, FieldValue value) {
    if (FieldValue* held = find(field)) {
      *held = std::move(value);
      return;
    }
    if (std::holds_alternative<std::monostate>(value)) return;  // absent is NULL already
    if (dense() && field == values_.size()) {
      values_.push_back(std::move(value));  // the fields in order, as readers mostly set them
      return;
    }
    if (dense()) toPairs();
    const auto at = std::lower_bound(fields_.begin(), fields_.end(), field);
    values_.insert(values_.begin() + index(at), std::move(value));
    fields_.insert(at, static_cast<std::uint32_t>(field));
    if (2 * fields_.size() >= std::size_t{fields_.back()} + 1) toDense();
  }

  // f(field, value) for every value set, NULLs set in a dense row included,
  // in field order.
  template <typename F>
  void forEach(F&& f) const {
    for (std::size_t i = 0; i < values_.size(); ++i) f(dense() ? i : fields_[i], values_[i]);
  }
  template <typename F>
  void forEach(F&& f) {
    for (std::size_t i = 0; i < values_.size(); ++i) f(dense() ? i : fields_[i], values_[i]);
  }

  // The bytes the row holds on the heap, its text values' own included.
  std::size_t bytes() const {
    std::size_t total =
        values_.capacity() * sizeof(FieldValue) + fields_.capacity() * sizeof(std::uint32_t);
    for (const FieldValue& value : values_) {
      if (const auto* text = std::get_if<std::string>(&value)) {
        if (text->capacity() >= sizeof(std::string)) total += text->capacity() + 1;
      }
    }
    return total;
  }

  // Equal when every field has the same value, however each row holds them.
  friend bool operator==(const ValueRow& a, const ValueRow& b) {
    std::vector<std::pair<std::size_t, const FieldValue*>> x, y;
    a.forEach([&](std::size_t field, const FieldValue& value) {
      if (value.index() != 0) x.emplace_back(field, &value);
    });
    b.forEach([&](std::size_t field, const FieldValue& value) {
      if (value.index() != 0) y.emplace_back(field, &value);
    });
    return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const auto& p, const auto& q) {
      return p.first == q.first && *p.second == *q.second;
    });
  }

 private:
  bool dense() const { return fields_.empty(); }
  std::size_t index(std::vector<std::uint32_t>::const_iterator at) const {
    return static_cast<std::size_t>(at - fields_.begin());
  }
  std::size_t index(std::vector<std::uint32_t>::iterator at) const {
    return static_cast<std::size_t>(at - fields_.begin());
  }
  void toPairs() {
    std::vector<FieldValue> values;
    for (std::size_t field = 0; field < values_.size(); ++field) {
      if (values_[field].index() == 0) continue;
      values.push_back(std::move(values_[field]));
      fields_.push_back(static_cast<std::uint32_t>(field));
    }
    values_ = std::move(values);
  }
  void toDense() {
    std::vector<FieldValue> values(std::size_t{fields_.back()} + 1);
    for (std::size_t i = 0; i < fields_.size(); ++i) values[fields_[i]] = std::move(values_[i]);
    values_ = std::move(values);
    fields_.clear();
    fields_.shrink_to_fit();
  }

  std::vector<FieldValue> values_;
  std::vector<std::uint32_t> fields_;  // empty: dense; else the field of each value
};

struct SegmentTable {
  std::vector<geometry::Segment> segments;
  // Per end (2 * segment + 0 or 1) when the input had the dimension; NaN where
  // an end had none.
  bool hasZ = false;
  bool hasM = false;
  std::vector<double> z;
  std::vector<double> m;
  // Per segment: the position of its feature in `features`.
  std::vector<std::size_t> feature;
  // Per feature: its id in the input (FID, or its position) and its values.
  std::vector<Field> fields;
  std::vector<std::int64_t> featureIds;
  std::vector<ValueRow> values;
  // The coordinate reference system as WKT, empty when the input had none,
  // and its authority's code ("EPSG:25832") where it has one.
  std::string crsWkt;
  std::string crsCode;
  // The name of the one GIS layer read, empty otherwise.
  std::string layer;

  // NULL where the feature has no value of the field.
  const FieldValue& value(std::size_t feature, std::size_t field) const {
    return values[feature].get(field);
  }
  // The bytes the values hold, for callers that watch the table's size.
  std::size_t valueBytes() const {
    std::size_t total = values.capacity() * sizeof(ValueRow);
    for (const ValueRow& row : values) total += row.bytes();
    return total;
  }
};

}  // namespace io
