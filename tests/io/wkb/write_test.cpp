// The WKB writer: the exact bytes of each flavour's type, and what it writes
// read back as the same vertices.
#include "io/wkb/write.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io/wkb/read.h"
#include "tests/io/wkb/wkb_bytes.h"

namespace {

using io::wkb::Flavour;
using io::wkb::Layout;
using wkb_test::Bytes;

// Coordinates go to the writer as one flat array, vertex after vertex, with a layout that tells
// which of Z and M each vertex carries and which flavour spells the type. One test holds the
// output against bytes built by hand, which pins the exact encoding. The other sends it through
// the reader into a visitor that collects the vertices.
TEST(WkbWrite, TypeCarriesZAndMInEachFlavour) {
  const double rows[] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* name;
    Layout layout;
    std::uint32_t type;
  } const cases[] = {
      {"ISO 2-D", {false, false, Flavour::kIso}, 2},
      {"ISO Z", {true, false, Flavour::kIso}, 1002},
      {"ISO M", {false, true, Flavour::kIso}, 2002},
      {"ISO ZM", {true, true, Flavour::kIso}, 3002},
      {"EWKB Z", {true, false, Flavour::kExtended}, 0x80000002u},
      {"EWKB ZM", {true, true, Flavour::kExtended}, 0xC0000002u},
  };
  for (const auto& c : cases) {
    std::string out;
    io::wkb::AppendLineString(out, rows, 2, c.layout);
    Bytes expected;
    // The writer is expected to produce little-endian bytes in both flavours.
    expected.Header(true, c.type).Word(2);
    // The width decides how much of the shared array is used: 2-D takes the first four numbers, ZM
    // all eight.
    for (std::size_t i = 0; i < 2 * c.layout.width(); ++i) expected.Numbers({rows[i]});
    EXPECT_EQ(out, expected.str()) << c.name;
  }
}

// A MultiLineString written and read back: each part's vertices, Z and M.
TEST(WkbWrite, MultiLineStringReadsBack) {
  struct Lines : io::wkb::Visitor {
    void Line(const io::wkb::LineString& line) override {
      std::vector<double> values;
      for (std::size_t i = 0; i < line.size(); ++i) {
        values.insert(values.end(), {line.x(i), line.y(i), line.z(i), line.m(i)});
      }
      // A part without vertices is still pushed, as an empty vector, so the parts keep their
      // places.
      parts.push_back(values);
    }
    void Skipped(std::uint32_t) override { ADD_FAILURE() << "nothing to skip"; }
    std::vector<std::vector<double>> parts;
  } lines;
  const double rows[] = {0, 0, 1, 10, 1, 0, 2, 20, 5, 5, 3, 30};
  // Part i runs from row offsets[i] up to offsets[i + 1], so three parts need four offsets: rows 0
  // and 1, none, and row 2.
  const std::int64_t offsets[] = {0, 2, 2, 3};  // an empty part in the middle
  std::string out;
  io::wkb::AppendMultiLineString(out, rows, offsets, {true, true, Flavour::kExtended});
  ASSERT_EQ(io::wkb::Read({reinterpret_cast<const unsigned char*>(out.data()), out.size()}, lines),
            0u);
  const std::vector<std::vector<double>> expected = {{0, 0, 1, 10, 1, 0, 2, 20}, {}, {5, 5, 3, 30}};
  EXPECT_EQ(lines.parts, expected);
}

}  // namespace
