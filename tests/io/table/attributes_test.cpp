// Group numbers against a plain model: dense from 0 in the order of first
// appearance, the same whether a table is numbered in one pass or in shares
// on several threads.
#include "io/table/attributes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "geometry/parallel.h"

namespace {

std::vector<std::uint32_t> ModelGroups(const std::vector<std::int64_t>& codes,
                                       std::size_t columns) {
  std::map<std::vector<std::int64_t>, std::uint32_t> seen;
  std::vector<std::uint32_t> groups;
  for (std::size_t at = 0; at < codes.size(); at += columns) {
    const std::vector<std::int64_t> row(codes.begin() + at, codes.begin() + at + columns);
    groups.push_back(seen.try_emplace(row, static_cast<std::uint32_t>(seen.size())).first->second);
  }
  return groups;
}

TEST(GroupsOfCodes, NumberedInOrderOfFirstAppearanceOnAnyThreads) {
  struct Case {
    const char* name;
    std::size_t rows;
    std::size_t columns;
    std::int64_t distinct;  // codes drawn from [0, distinct) per column
  };
  const Case cases[] = {
      {"small table", 50, 1, 7},
      {"large, few groups", 300000, 1, 3},
      {"large, a thousand names", 300000, 1, 1000},
      {"large, nearly every row its own", 300000, 1, 1 << 30},
      {"large, two columns", 200000, 2, 40},
  };
  std::mt19937_64 random(11);
  for (const Case& c : cases) {
    std::vector<std::int64_t> codes(c.rows * c.columns);
    for (std::int64_t& code : codes) code = static_cast<std::int64_t>(random() % c.distinct);
    const std::vector<std::uint32_t> expected = ModelGroups(codes, c.columns);
    for (const std::size_t threads : {1, 3, 16}) {
      const geometry::ScopedThreads scoped(threads);
      EXPECT_EQ(io::GroupsOfCodes(codes, c.columns), expected)
          << c.name << " on " << threads << " threads";
    }
  }
}

}  // namespace
