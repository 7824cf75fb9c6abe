// The Shapefile reader on files made here byte by byte: the lines of each
// shape type, the .dbf's values of every field type and encoding, and
// broken files refused with the record that breaks them.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "io/shapefile/shapefile.h"
#include "tests/io/read_outcome.h"

namespace {

using Point = std::array<double, 4>;  // x y z m
// The type picks what Shp writes of the parts. A null shape writes none of them, a point takes x
// and y of the first point of the first part, so that one must exist, and the line types write
// every part.
struct Shape {
  int type;  // 0 null, 1 point, 3, 13 or 23 lines
  std::vector<std::vector<Point>> parts;
  bool withM = true;  // PolyLineZ's and PolyLineM's optional M
};

// Shapefiles mix byte orders: record numbers and lengths are written high byte first with this,
// while shape types, counts and coordinates go low byte first through Le32 and Le64.
void Be32(std::string& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
}
void Le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}
void Le64(std::string& out, double d) {
  // Taking the double's bits as an integer and shifting them out makes the bytes the same whatever
  // the byte order of the machine running the test.
  const auto v = std::bit_cast<std::uint64_t>(d);
  for (int i = 0; i < 8; ++i) out += static_cast<char>(v >> (8 * i));
}

// A .shp of `shapes`, in the layout of the format's description.
std::string Shp(const std::vector<Shape>& shapes) {
  // The records are built before the file header, because the header holds the length of the whole
  // file.
  std::string records;
  for (std::size_t r = 0; r < shapes.size(); ++r) {
    const Shape& s = shapes[r];
    std::string body;
    Le32(body, static_cast<std::uint32_t>(s.type));
    if (s.type == 1) {
      Le64(body, s.parts[0][0][0]);
      Le64(body, s.parts[0][0][1]);
    } else if (s.type != 0) {
      std::vector<Point> all;
      for (int i = 0; i < 4; ++i) Le64(body, 0);  // the box, which the reader has no use for
      Le32(body, static_cast<std::uint32_t>(s.parts.size()));
      std::size_t points = 0;
      for (const auto& part : s.parts) points += part.size();
      Le32(body, static_cast<std::uint32_t>(points));
      for (const auto& part : s.parts) {
        // A part is stored as the index of its first point, which is the number of points gathered
        // so far: parts of 3 and 2 points give 0 and 3. The index must be written before the part
        // is added.
        Le32(body, static_cast<std::uint32_t>(all.size()));
        all.insert(all.end(), part.begin(), part.end());
      }
      for (const Point& p : all) {
        Le64(body, p[0]);
        Le64(body, p[1]);
      }
      // The dimension is also the index into Point: 2 for Z, which type 13 alone has, and 3 for M,
      // which types 13 and 23 have unless withM is false. Each block is two doubles for its range,
      // left at zero, then one value per point. Nothing in the record flags a left-out M; the
      // record is just shorter.
      for (const int dimension : {2, 3}) {
        if ((dimension == 2 && s.type != 13) || (dimension == 3 && (s.type == 3 || !s.withM))) {
          continue;
        }
        Le64(body, 0);
        Le64(body, 0);
        for (const Point& p : all) Le64(body, p[dimension]);
      }
    }
    // Record numbers count from 1, and the length is in 16-bit words without this 8-byte header:
    // the body of kLine has 80 bytes, so 40 is written.
    Be32(records, static_cast<std::uint32_t>(r + 1));
    Be32(records, static_cast<std::uint32_t>(body.size() / 2));
    records += body;
  }
  std::string out;
  Be32(out, 9994);
  for (int i = 0; i < 5; ++i) Be32(out, 0);
  // This length is in 16-bit words too, but counts the 100 bytes of the file header: one kLine
  // gives (100 + 88) / 2 = 94.
  Be32(out, static_cast<std::uint32_t>((100 + records.size()) / 2));
  Le32(out, 1000);
  // The header says type 3 whatever the records hold, so the cases with points, Z or M depend on
  // the type in each record.
  Le32(out, 3);
  for (int i = 0; i < 8; ++i) Le64(out, 0);
  return out + records;
}

struct Column {
  std::string name;
  char type;
  int length;
  int decimals = 0;
};
// A .dbf of `columns` and `records` (each a deletion flag, then the values'
// bytes, padded to the field's length), with the language byte `language`.
std::string Dbf(const std::vector<Column>& columns,
                const std::vector<std::vector<std::string>>& records, unsigned char language = 0) {
  // The count starts at 1 for the deletion flag before the values of each record.
  int recordLength = 1;
  for (const Column& c : columns) recordLength += c.length;
  // 32 bytes of file header, 32 for each column and 1 for the 0x0D that ends the columns; two
  // columns give 97.
  const int headerLength = 32 + 32 * static_cast<int>(columns.size()) + 1;
  std::string out(32, '\0');
  out[0] = 3;
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>(records.size() >> (8 * i));
  out[8] = static_cast<char>(headerLength);
  out[9] = static_cast<char>(headerLength >> 8);
  out[10] = static_cast<char>(recordLength);
  out[11] = static_cast<char>(recordLength >> 8);
  out[29] = static_cast<char>(language);
  for (const Column& c : columns) {
    std::string field(32, '\0');
    // Replacing as many bytes as the name has keeps the descriptor at 32 bytes, with zeros after
    // the name.
    field.replace(0, c.name.size(), c.name);
    field[11] = c.type;
    field[16] = static_cast<char>(c.length);
    field[17] = static_cast<char>(c.decimals);
    out += field;
  }
  out += '\x0D';
  for (const auto& record : records) {
    out += record[0];
    for (std::size_t f = 0; f < columns.size(); ++f) {
      std::string value = record[f + 1];
      // Short values are filled with blanks and longer ones cut, so that every record has the
      // length stated in the header. An empty string thus becomes a blank field.
      value.resize(static_cast<std::size_t>(columns[f].length), ' ');
      out += value;
    }
  }
  return out + '\x1A';
}

// A single segment whose record takes 88 bytes, 8 of header and 80 of body. The byte offsets in
// BrokenFilesNameTheRecord rely on that layout.
const Shape kLine{3, {{{0, 0, 0, 0}, {1, 0, 0, 0}}}};

std::string Read(const std::string& shp, const std::string& dbf = "", bool strict = false) {
  return io_test::Outcome([&] {
    return io::shapefile::ReadShapefile({shp, dbf, "", ""}, "roads.shp", {strict});
  });
}

TEST(ReadShapefile, ShapesAndTheirDimensions) {
  // It lies below the -1e38 limit, so the reader gives NaN, which the outcome shows as "nan".
  const double none = -1e39;  // the format's "no data" M
  struct Case {
    const char* name;
    std::vector<Shape> shapes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a PolyLine's parts are paths of one feature",
       {{3, {{{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}}, {{5, 5, 0, 0}, {6, 6, 0, 0}}}}},
       "0:0 0,1 0 | 0:1 0,1 1 | 0:5 5,6 6"},
      {"records are features by position; a Null shape has none",
       {{0, {}}, kLine, {3, {{{2, 2, 0, 0}, {3, 3, 0, 0}}}}},
       "1:0 0,1 0 | 2:2 2,3 3"},
      {"PolyLineZ with M, none below -1e38",
       {{13, {{{0, 0, 7, 1}, {1, 0, 8, none}}}}},
       "0:0 0,1 0 z=7 8 m=1 nan"},
      {"PolyLineZ without M", {{13, {{{0, 0, 7, 1}, {1, 0, 8, 2}}}, false}}, "0:0 0,1 0 z=7 8"},
      {"PolyLineM", {{23, {{{0, 0, 0, 3}, {1, 0, 0, 4}}}}}, "0:0 0,1 0 m=3 4"},
      {"a point is skipped", {{1, {{{9, 9, 0, 0}}}}, kLine}, "1:0 0,1 0 skipped=1 POINT"},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(Shp(c.shapes)), c.expected) << c.name;
  EXPECT_EQ(Read(Shp({{1, {{{9, 9, 0, 0}}}}}), "", true),
            "error: roads.shp: record 1: POINT is not a line (--strict takes lines only)");
}

TEST(ReadShapefile, BrokenFilesNameTheRecord) {
  const std::string good = Shp({kLine, kLine});
  std::string partPastPoints = good;
  // 100 bytes of file header, 8 of record header, then 4 for the type, 32 for the box and 4 for
  // each of the two counts lead to the first part's start. Its low byte comes first, so setting
  // one byte is enough.
  partPastPoints[100 + 8 + 44] = 5;  // record 1's first part starts at point 5 of 2
  std::string hugeCounts = good;
  // Both counts become 2147483647, the largest signed 32-bit number, so a size worked out from
  // them in 32 bits would overflow.
  for (const std::size_t at : {100 + 8 + 36, 100 + 8 + 40})
    hugeCounts.replace(at, 4, "\xff\xff\xff\x7f");
  std::string lengthPast = good;
  // The last byte of the big-endian length is its low one, so 40 words become 100. The body would
  // then end at byte 108 + 200 = 308 of a 276-byte file.
  lengthPast[100 + 4 + 3] = 100;  // record 1 claims 200 bytes
  struct Case {
    const char* name;
    std::string shp;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not a .shp", "LINESTRING (0 0, 1 1)" + std::string(100, ' '), "not a Shapefile's .shp"},
      {"a part outside the points", partPastPoints, "record 1: part 1 starts at point 5"},
      {"counts past any size", hugeCounts,
       "record 1: 2147483647 parts and 2147483647 points do not fit"},
      {"a record past the end", lengthPast, "record 1: its length 200 bytes goes past the end"},
      {"cut short", good.substr(0, good.size() - 10), "record 2: its length"},
  };
  for (const Case& c : cases) {
    const std::string outcome = Read(c.shp);
    // Searching backwards from position 0 can match at the start alone, so this checks the prefix;
    // the case's message may then stand anywhere after it.
    EXPECT_EQ(outcome.rfind("error: roads.shp: ", 0), 0u) << c.name << ": " << outcome;
    EXPECT_NE(outcome.find(c.message), std::string::npos) << c.name << ": " << outcome;
  }
  // The blank is the deletion flag of a live record. One record and then three are tried against
  // two shapes, as a mismatch is refused in both directions.
  const std::vector<std::string> a = {" ", "a"};
  EXPECT_EQ(Read(good, Dbf({{"NAME", 'C', 4}}, {a})),
            "error: roads.shp: has more records than its .dbf's 1");
  EXPECT_EQ(Read(good, Dbf({{"NAME", 'C', 4}}, {a, a, a})),
            "error: roads.shp: has 2 records, its .dbf 3");
}

// The values of every feature, as "field=value" with NULL as "-".
std::string Values(const io::ReadResult& read) {
  std::string out;
  for (const auto& row : read.table.values) {
    if (!out.empty()) out += " | ";
    for (std::size_t f = 0; f < read.table.fields.size(); ++f) {
      out += (f ? " " : "") + read.table.fields[f].name + "=";
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // The branches are chosen at compile time, since std::to_string takes neither a null
            // nor a string. Dates come through the string branch, and reals get six decimals, so
            // 3.50 shows as 3.500000.
            if constexpr (std::is_same_v<T, std::monostate>) {
              out += "-";
            } else if constexpr (std::is_same_v<T, std::string>) {
              out += v;
            } else {
              out += std::to_string(v);
            }
          },
          row.get(f));
    }
  }
  return out;
}

TEST(ReadShapefile, DbfFieldsOfEveryType) {
  // The type of an N column follows from its width and decimals: 4 digits give a 32-bit integer,
  // 12 a 64-bit one, and 2 decimals a real.
  const std::vector<Column> columns = {{"NAME", 'C', 8},     {"LANES", 'N', 4},  {"ID", 'N', 12},
                                       {"WIDTH", 'N', 8, 2}, {"ONEWAY", 'L', 1}, {"BUILT", 'D', 8}};
  // The second record holds the ways a field says NULL: blanks, asterisks, "?" and a date of
  // zeros. The third is flagged deleted, so its values are NULL although they are filled in, yet
  // it still counts as the record of the third shape.
  const io::ReadResult read = io::shapefile::ReadShapefile(
      {Shp({kLine, kLine, kLine}),
       Dbf(columns, {{" ", " Elm St ", "   2", "123456789012", "    3.50", "T", "20240517"},
                     {" ", "", "", "", "***", "?", "00000000"},
                     {"*", "gone", "1", "1", "1", "F", "20000101"}}),
       "", ""},
      "roads.shp");
  using Type = io::Field::Type;
  const std::vector<std::pair<std::string, Type>> expectedTypes = {
      {"NAME", Type::kString}, {"LANES", Type::kInteger},  {"ID", Type::kInteger64},
      {"WIDTH", Type::kReal},  {"ONEWAY", Type::kInteger}, {"BUILT", Type::kDate}};
  // This must stop the test on a mismatch, because the loop below indexes the fields by the
  // expected count.
  ASSERT_EQ(read.table.fields.size(), expectedTypes.size());
  for (std::size_t f = 0; f < expectedTypes.size(); ++f) {
    EXPECT_EQ(read.table.fields[f].name, expectedTypes[f].first);
    EXPECT_EQ(read.table.fields[f].type, expectedTypes[f].second) << expectedTypes[f].first;
  }
  EXPECT_EQ(read.table.fields[4].subtype, io::Field::Subtype::kBoolean);
  EXPECT_EQ(Values(read),
            "NAME=Elm St LANES=2 ID=123456789012 WIDTH=3.500000 ONEWAY=1 BUILT=2024-05-17 | "
            "NAME=- LANES=- ID=- WIDTH=- ONEWAY=- BUILT=- | "
            "NAME=- LANES=- ID=- WIDTH=- ONEWAY=- BUILT=-");
}

TEST(ReadShapefile, TextByItsEncoding) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string cpg;
    unsigned char language;
    std::string text;
    std::string warning;
  };
  // Byte 0x80 tells the two single-byte encodings apart: it is the euro sign in Windows-1252 and
  // the control character U+0080 in ISO-8859-1. The literals are split before "e" because a hex
  // escape would take that letter as another digit.
  const std::vector<Case> cases = {
      {"UTF-8 by its .cpg",
       "Stra\xc3\x9f"
       "e",
       "UTF-8\r\n", 0,
       "Stra\xc3\x9f"
       "e",
       ""},
      {"Windows-1252 by its .cpg", "\x80 \xe9", "1252", 0, "\xe2\x82\xac \xc3\xa9", ""},
      {"ISO-8859-1 by its .cpg", "\x80 \xe9", "ISO-8859-1", 0, "\xc2\x80 \xc3\xa9", ""},
      {"Windows-1252 by the language byte", "\xe9", "", 0x03, "\xc3\xa9", ""},
      {"the .cpg before the language byte", "\xc3\xa9", "utf8", 0x03, "\xc3\xa9", ""},
      {"nothing said: UTF-8, what is not as U+FFFD", "a\xe9", "", 0, "a\xef\xbf\xbd",
       "1 bytes of the .dbf's text are not text of its encoding and became U+FFFD"},
      {"an encoding not known", "a", "KOI8-R", 0, "a",
       "the .dbf's encoding 'KOI8-R' is not one this reader knows (UTF-8, ISO-8859-1, "
       "Windows-1252); its text was read as UTF-8"},
  };
  for (const Case& c : cases) {
    const io::ReadResult read = io::shapefile::ReadShapefile(
        {Shp({kLine}), Dbf({{"NAME", 'C', 8}}, {{" ", c.bytes}}, c.language), c.cpg, ""},
        "roads.shp");
    EXPECT_EQ(std::get<std::string>(read.table.value(0, 0)), c.text) << c.name;
    // The whole list is compared, so a warning that no case expects fails as well.
    EXPECT_EQ(read.warnings,
              c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
        << c.name;
  }
}

TEST(ReadShapefile, PrjIsTheCrs) {
  // The line break at the end is there to show that the reader drops it from the CRS text.
  const std::string prj = "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\"]]\r\n";
  EXPECT_EQ(io::shapefile::ReadShapefile({Shp({kLine}), "", "", prj}, "roads.shp").table.crsWkt,
            "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\"]]");
}

}  // namespace
