// What a reader gives the tool: the segments as 64-bit points, the Z and M of
// their ends where the input had them, and the input feature each came from
// with that feature's attributes, so that the output keeps everything the
// input had.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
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
// As small as a vector, since a table has a row per feature.
class ValueRow {
 public:
  ValueRow() = default;
  // Dense: the value of field i is values[i].
  ValueRow(std::initializer_list<FieldValue> values) {
    reserve(values.size());
    for (const FieldValue& value : values) values_[size_++] = value;
  }
  ValueRow(const ValueRow& other) { *this = other; }
  ValueRow(ValueRow&& other) noexcept { swap(other); }
  ValueRow& operator=(const ValueRow& other) {
    if (this == &other) return *this;
    ValueRow copy;
    copy.allocate(other.size_, other.fields_ != nullptr);
    std::copy(other.values_.get(), other.values_.get() + other.size_, copy.values_.get());
    if (other.fields_) {
      std::copy(other.fields_.get(), other.fields_.get() + other.size_, copy.fields_.get());
    }
    copy.size_ = other.size_;
    swap(copy);
    return *this;
  }
  ValueRow& operator=(ValueRow&& other) noexcept {
    ValueRow moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~ValueRow() = default;

  const FieldValue& get(std::size_t field) const {
    static const FieldValue kNull{};
    const std::size_t at = slot(field);
    return at == kNone ? kNull : values_[at];
  }

  // The value of `field`, to change in place; nullptr where none was set.
  FieldValue* find(std::size_t field) {
    const std::size_t at = slot(field);
    return at == kNone ? nullptr : &values_[at];
  }

  // Room for `count` values, where the caller knows how many come.
  void reserve(std::size_t count) {
    if (count > capacity_) grow(count);
  }

  void set(std::size_t field, FieldValue value) {
    if (FieldValue* held = find(field)) {
      *held = std::move(value);
      return;
    }
    if (std::holds_alternative<std::monostate>(value)) return;  // absent is NULL already
    if (!fields_ && field == size_) {
      // The fields in order, as readers mostly set them.
      if (size_ == capacity_) grow(std::size_t{size_} + 1);
      values_[size_++] = std::move(value);
      return;
    }
    if (!fields_) toPairs();
    if (size_ == capacity_) grow(std::size_t{size_} + 1);
    const auto at = static_cast<std::size_t>(
        std::lower_bound(fields_.get(), fields_.get() + size_, field) - fields_.get());
    std::move_backward(values_.get() + at, values_.get() + size_, values_.get() + size_ + 1);
    std::move_backward(fields_.get() + at, fields_.get() + size_, fields_.get() + size_ + 1);
    values_[at] = std::move(value);
    fields_[at] = static_cast<std::uint32_t>(field);
    ++size_;
    if (2 * std::size_t{size_} >= std::size_t{fields_[size_ - 1]} + 1) toDense();
  }

  // f(field, value) for every value set, NULLs set in a dense row included,
  // in field order.
  template <typename F>
  void forEach(F&& f) const {
    for (std::size_t i = 0; i < size_; ++i) f(fields_ ? fields_[i] : i, std::as_const(values_[i]));
  }
  template <typename F>
  void forEach(F&& f) {
    for (std::size_t i = 0; i < size_; ++i) f(fields_ ? fields_[i] : i, values_[i]);
  }

  // The bytes the row holds on the heap, its text values' own included.
  std::size_t bytes() const {
    std::size_t total = capacity_ * (sizeof(FieldValue) + (fields_ ? sizeof(std::uint32_t) : 0));
    for (std::size_t i = 0; i < size_; ++i) {
      if (const auto* text = std::get_if<std::string>(&values_[i])) {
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
  static constexpr std::size_t kNone = ~std::size_t{0};

  // Where the value of `field` is held, or kNone.
  std::size_t slot(std::size_t field) const {
    if (!fields_) return field < size_ ? field : kNone;
    const std::uint32_t* begin = fields_.get();
    const std::uint32_t* end = begin + size_;
    const std::uint32_t* at = std::lower_bound(begin, end, field);
    return at != end && *at == field ? static_cast<std::size_t>(at - begin) : kNone;
  }

  void swap(ValueRow& other) noexcept {
    std::swap(values_, other.values_);
    std::swap(fields_, other.fields_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }
  void allocate(std::size_t capacity, bool pairs) {
    values_ = std::make_unique<FieldValue[]>(capacity);
    fields_ = pairs ? std::make_unique<std::uint32_t[]>(capacity) : nullptr;
    capacity_ = static_cast<std::uint32_t>(capacity);
    size_ = 0;
  }
  void grow(std::size_t wanted) {
    ValueRow grown;
    grown.allocate(std::max(wanted, 2 * std::size_t{capacity_}), fields_ != nullptr);
    std::move(values_.get(), values_.get() + size_, grown.values_.get());
    if (fields_) std::copy(fields_.get(), fields_.get() + size_, grown.fields_.get());
    grown.size_ = size_;
    swap(grown);
  }
  void toPairs() {
    std::size_t count = 0;
    for (std::size_t i = 0; i < size_; ++i) count += values_[i].index() != 0;
    ValueRow pairs;
    pairs.allocate(count + 1, true);
    for (std::size_t field = 0; field < size_; ++field) {
      if (values_[field].index() == 0) continue;
      pairs.values_[pairs.size_] = std::move(values_[field]);
      pairs.fields_[pairs.size_++] = static_cast<std::uint32_t>(field);
    }
    swap(pairs);
  }
  void toDense() {
    ValueRow dense;
    dense.allocate(std::size_t{fields_[size_ - 1]} + 1, false);
    for (std::size_t i = 0; i < size_; ++i) dense.values_[fields_[i]] = std::move(values_[i]);
    dense.size_ = dense.capacity_;
    swap(dense);
  }

  std::unique_ptr<FieldValue[]> values_;
  std::unique_ptr<std::uint32_t[]> fields_;  // null: dense; else the field of each value
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

struct SegmentTable {
  std::vector<geometry::Segment> segments;
  // Per end (2 * segment + 0 or 1) when the input had the dimension; NaN where
  // an end had none.
  bool hasZ = false;
  bool hasM = false;
  std::vector<double> z;
  std::vector<double> m;
  // Per segment: the position of its feature in `featureIds` and `values`.
  std::vector<std::size_t> feature;
  // Per feature: its id in the input (FID, or its position) and its values.
  // A table without fields (WKT's, plain text's) holds no rows of values at
  // all, so that a feature costs it nothing beyond its id.
  std::vector<Field> fields;
  std::vector<std::int64_t> featureIds;
  std::vector<ValueRow> values;  // one row per feature, or none without fields
  // The coordinate reference system as WKT, empty when the input had none,
  // and its authority's code ("EPSG:25832") where it has one.
  std::string crsWkt;
  std::string crsCode;
  // The name of the one GIS layer read, empty otherwise.
  std::string layer;
  // Every GIS layer read, in the order read; with more than one, the
  // position in `layers` of each feature's layer (whose FIDs are that
  // layer's own, so that two features of different layers may share one).
  std::vector<std::string> layers;
  std::vector<std::uint32_t> layerOfFeature;

  // NULL where the feature has no value of the field.
  const FieldValue& value(std::size_t feature, std::size_t field) const {
    static const ValueRow kNoValues;
    return (values.empty() ? kNoValues : values[feature]).get(field);
  }
  // The bytes the values hold, for callers that watch the table's size.
  std::size_t valueBytes() const {
    std::size_t total = values.capacity() * sizeof(ValueRow);
    for (const ValueRow& row : values) total += row.bytes();
    return total;
  }
};

}  // namespace io
