// The WKB reader on each flavour, on nesting, on types that hold no lines and
// on broken bytes: what it hands the visitor, what it returns, what it refuses.
#include "io/wkb/read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/io/wkb/wkb_bytes.h"

namespace {

using wkb_test::Bytes;

// What the reader gave, as text: each line string's vertices "x y [z] [m]"
// joined by ","; lines and skipped parts ("skip Point") joined by ";".
class Record : public io::wkb::Visitor {
 public:
  // Makes one item of the record from one line string. Z and M are printed only when the line has
  // them, so a vertex 1 2 3 4 with both reads "1 2 z3 m4".
  void Line(const io::wkb::LineString& line) override {
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (i) text += ",";
      text += Number(line.x(i)) + " " + Number(line.y(i));
      if (line.hasZ()) text += " z" + Number(line.z(i));
      if (line.hasM()) text += " m" + Number(line.m(i));
      // A missing dimension reads as NaN, whatever the caller asks.
      if (!line.hasZ() && !std::isnan(line.z(i))) text += " z?";
      // These marks occur in no expected text, so each case without Z or M also checks that the
      // missing value is NaN.
      if (!line.hasM() && !std::isnan(line.m(i))) text += " m?";
    }
    // Without the word, a lone line string of no vertices would leave the record as blank as one
    // that was never handed over.
    Add(text.empty() ? "empty" : text);
  }
  void Skipped(std::uint32_t type) override { Add("skip " + io::wkb::TypeName(type)); }
  std::string text;

 private:
  // The cast drops fractions and is undefined for NaN, so coordinates in the cases must be whole,
  // finite and within int's range.
  static std::string Number(double v) { return std::to_string(static_cast<int>(v)); }
  void Add(const std::string& item) { text += (text.empty() ? "" : ";") + item; }
};

// Record's text, " stop N" when reading stopped at type N, or "error: ...".
std::string Read(const std::string& bytes) {
  // On an error the record is dropped and only the message is returned, so lines handed over
  // before the fault don't show in the result.
  Record record;
  try {
    // Zero means that everything was read; another value is the type at which reading stopped.
    const std::uint32_t stop =
        io::wkb::Read({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, record);
    return record.text + (stop ? " stop " + std::to_string(stop) : "");
  } catch (const io::wkb::Error& error) {
    return std::string("error: ") + error.what();
  }
}

// A line string of two vertices, (0 1) and (2 3), in 41 bytes: one for the byte order, four each
// for type and count, and 32 of coordinates.
std::string Line2(bool little = true) {
  return Bytes().Header(little, 2).Word(2).Numbers({0, 1, 2, 3}).str();
}

// Each part is a whole geometry with its own byte order and type, so the little flag rules only
// the outer header and the count. Type 7 is a GeometryCollection; the cases also pass 4, 5 and 6
// for the MultiPoint, MultiLineString and MultiPolygon.
std::string Collection(const std::vector<std::string>& parts, std::uint32_t type = 7,
                       bool little = true) {
  Bytes b;
  b.Header(little, type).Word(static_cast<std::uint32_t>(parts.size()));
  for (const auto& part : parts) b.Append(part);
  return b.str();
}

// Wraps from the inside out, one collection of a single part per pass; depth 0 gives the inner
// bytes unchanged.
std::string Nested(int depth, const std::string& inner) {
  std::string bytes = inner;
  for (int i = 0; i < depth; ++i) bytes = Collection({bytes});
  return bytes;
}

// The words after the header are the ring count, 1, and the ring's point count, 4; the last point
// repeats the first to close the ring.
const std::string kSquare =  // a Polygon of one ring
    Bytes().Header(true, 3).Word(1).Word(4).Numbers({0, 0, 1, 0, 1, 1, 0, 0}).str();

// The first test compares expected with the whole result, the second only with its beginning.
struct Case {
  const char* name;
  std::string bytes;
  std::string expected;
};

// ISO adds 1000 to the type for Z, 2000 for M and 3000 for both. EWKB sets high bits instead:
// 0x80000000 for Z, 0x40000000 for M and 0x20000000 for an SRID, whose word then stands between
// type and count. So 0xE0000002 is a line string with all three.
TEST(WkbRead, ReadsEveryFlavourAndNesting) {
  // Multi-part types are skipped member by member: a MultiPoint of one point yields "skip Point".
  // A stop reports the type without its dimension, 8 for 1008, but 4002 whole, as no dimension has
  // that thousand.
  const Case cases[] = {
      {"2-D little-endian", Line2(), "0 1,2 3"},
      {"2-D big-endian", Line2(false), "0 1,2 3"},
      {"ISO Z big-endian", Bytes().Header(false, 1002).Word(1).Numbers({1, 2, 3}).str(), "1 2 z3"},
      {"ISO M", Bytes().Header(true, 2002).Word(1).Numbers({1, 2, 4}).str(), "1 2 m4"},
      {"ISO ZM", Bytes().Header(true, 3002).Word(1).Numbers({1, 2, 3, 4}).str(), "1 2 z3 m4"},
      {"EWKB Z", Bytes().Header(true, 0x80000002u).Word(1).Numbers({1, 2, 3}).str(), "1 2 z3"},
      {"EWKB M with SRID",
       Bytes().Header(false, 0x60000002u).Word(4326).Word(1).Numbers({1, 2, 4}).str(), "1 2 m4"},
      {"EWKB ZM with SRID",
       Bytes().Header(true, 0xE0000002u).Word(4326).Word(1).Numbers({1, 2, 3, 4}).str(),
       "1 2 z3 m4"},
      {"MultiLineString, parts of both byte orders",
       Collection({Line2(false), Bytes().Header(true, 1002).Word(1).Numbers({5, 6, 7}).str()}, 5,
                  false),
       "0 1,2 3;5 6 z7"},
      {"empty LineString and empty collection",
       Collection({Collection({}), Bytes().Header(true, 2).Word(0).str()}), "empty"},
      {"collection skips what holds no lines",
       Collection({Bytes().Header(true, 1).Numbers({9, 9}).str(), Collection({Line2()}), kSquare,
                   Collection({Bytes().Header(false, 1001).Numbers({1, 2, 3}).str()}, 4),
                   Collection({kSquare}, 6)}),
       "skip Point;0 1,2 3;skip Polygon;skip Point;skip Polygon"},
      {"nested up to the limit", Nested(io::wkb::kMaxDepth, Line2()), "0 1,2 3"},
      {"a curve stops the reading", Bytes().Header(true, 1008).Word(0).str(), " stop 8"},
      {"after the lines before it", Collection({Line2(), Bytes().Header(true, 9).Word(0).str()}),
       "0 1,2 3 stop 9"},
      {"unknown dimension thousands", Bytes().Header(true, 4002).Word(0).str(), " stop 4002"},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.bytes), c.expected) << c.name;
}

TEST(WkbRead, RefusesBrokenBytes) {
  // A count of 4294967295 with nothing behind it, which has to be refused by the bytes left and
  // not by trying to make room for it.
  const std::string huge = Bytes().Word(0xFFFFFFFFu).str();
  // In the SRID case the only word after the type is taken as the SRID, so it is the vertex count
  // that is missing. The trailing byte is added as a char, because a string literal "\0" would
  // append nothing.
  const Case cases[] = {
      {"nothing", "", "error: ends early"},
      {"vertex count past the end", Bytes().Header(true, 2).Word(3).Numbers({0, 0, 1, 1}).str(),
       "error: ends early"},
      {"largest vertex count", Bytes().Header(true, 2).Append(huge).str(), "error: ends early"},
      {"largest part count", Bytes().Header(true, 7).Append(huge).str(), "error: ends early"},
      {"largest ring count", Bytes().Header(true, 3).Append(huge).str(), "error: ends early"},
      {"largest ring", Bytes().Header(true, 3).Word(1).Append(huge).str(), "error: ends early"},
      {"SRID flag without an SRID", Bytes().Header(true, 0x20000002u).Word(0).str(),
       "error: ends early"},
      {"bytes after the end", Line2() + '\0', "error: has bytes after its end"},
      {"byte order 2", "\x02" + Line2().substr(1), "error: has a byte order that is neither"},
      {"nested past the limit", Nested(io::wkb::kMaxDepth + 1, Line2()),
       "error: nests collections too deeply"},
      {"MultiLineString holding a Point",
       Collection({Bytes().Header(true, 1).Numbers({0, 0}).str()}, 5),
       "error: is a MultiLineString that holds a Point"},
  };
  // Only the start is compared, since a message may go on after the expected words. A result
  // shorter than that is taken whole by substr and simply fails to match.
  for (const Case& c : cases)
    EXPECT_EQ(Read(c.bytes).substr(0, c.expected.size()), c.expected) << c.name;
}

// Every cut of a geometry that has each kind of part ends early: no count
// is believed before the bytes it needs are there.
TEST(WkbRead, EveryPrefixEndsEarly) {
  // The first part is big-endian with Z and an SRID of 7, inside a little-endian collection, so
  // cuts fall within both byte orders.
  const std::string whole = Collection(
      {Bytes().Header(false, 0xA0000002u).Word(7).Word(2).Numbers({0, 1, 2, 3, 4, 5}).str(),
       kSquare, Collection({Line2()}, 5)});
  // The full bytes must read first; if they were broken themselves, the failing prefixes would
  // prove nothing.
  ASSERT_EQ(Read(whole), "0 1 z2,3 4 z5;skip Polygon;0 1,2 3");
  // Starts with no bytes at all and stops one short of the full length, which is the one that
  // reads.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    EXPECT_EQ(Read(whole.substr(0, n)), "error: ends early") << n << " bytes";
  }
}

}  // namespace
