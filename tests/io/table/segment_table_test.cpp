// A feature's row of values: whatever order its fields are set in and however
// few of the table's fields it holds, every field reads back as set, NULL
// where none was, and the row's memory follows its values.
#include "io/table/segment_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using io::FieldValue;
using io::ValueRow;

struct RowCase {
  const char* name;
  std::vector<std::pair<std::size_t, FieldValue>> sets;  // in this order
  std::size_t width;                                     // fields to read back
};

TEST(ValueRow, ReadsBackWhatWasSetWhateverTheOrder) {
  const RowCase cases[] = {
      {"empty", {}, 3},
      {"fields in order", {{0, std::int64_t{1}}, {1, 2.5}, {2, std::string("a")}}, 4},
      {"one far field", {{9000, std::string("far")}}, 9002},
      {"far first, then the gap filled",
       {{6, std::int64_t{6}},
        {0, std::int64_t{0}},
        {3, 3.0},
        {1, std::int64_t{1}},
        {2, std::int64_t{2}},
        {4, std::int64_t{4}},
        {5, std::int64_t{5}}},
       8},
      {"a field set twice keeps the last", {{5, std::int64_t{1}}, {5, std::string("b")}}, 7},
      {"NULL clears a value", {{0, std::int64_t{1}}, {40, 2.0}, {40, FieldValue{}}}, 42},
      {"every other field", {{0, 0.0}, {2, 2.0}, {4, 4.0}, {6, 6.0}, {8, 8.0}}, 10},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    ValueRow row;
    std::vector<FieldValue> model(c.width);
    for (const auto& [field, value] : c.sets) {
      row.set(field, value);
      model[field] = value;
    }
    for (std::size_t field = 0; field < c.width; ++field) {
      EXPECT_EQ(row.get(field), model[field]) << "field " << field;
    }
    // Equal to the same values held densely.
    ValueRow dense;
    for (std::size_t field = 0; field < c.width; ++field) dense.set(field, model[field]);
    EXPECT_TRUE(row == dense);
    std::vector<std::size_t> seen;
    row.forEach([&](std::size_t field, const FieldValue& value) {
      if (value.index() != 0) seen.push_back(field);
    });
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  }
}

TEST(ValueRow, MemoryFollowsTheValuesNotTheFieldNumbers) {
  ValueRow one;
  one.set(100000, std::int64_t{7});
  EXPECT_LT(one.bytes(), 256u) << "one value of a far field";
  ValueRow unequal;
  unequal.set(100000, std::int64_t{8});
  EXPECT_FALSE(one == unequal);
}

}  // namespace
