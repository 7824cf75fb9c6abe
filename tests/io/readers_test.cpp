// The native readers on hostile and malformed text, strings in and tables or
// errors out: where the end-to-end tests show that a run fails, these show
// exactly which rule of which reader holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "geometry/number_text.h"
#include "io/dxf/binary.h"
#include "io/readers.h"

namespace {

using io::Format;

// The segments as "x0 y0 x1 y1" joined by ";", or "error: " and the message.
std::string Read(Format format, const std::string& text) {
  try {
    const io::ReadResult result = io::ReadSegments(format, text, "in");
    std::string out;
    for (const auto& segment : result.table.segments) {
      if (!out.empty()) out += ";";
      for (const auto& p : segment.pts) {
        if (&p != &segment.pts[0]) out += " ";
        out += geometry::NumberText(p.x) + " " + geometry::NumberText(p.y);
      }
    }
    return out;
  } catch (const io::InputError& error) {
    return std::string("error: ") + error.what();
  }
}

std::string Repeated(const std::string& piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// A GeoJSON LineString with `value` as the member "x".
std::string LineWith(const std::string& member, const std::string& value) {
  return R"({"type":"LineString",")" + member + "\":" + value + R"(,"coordinates":[[0,0],[1,1]]})";
}

std::string Nested(std::size_t depth) {
  return Repeated("[", depth) + Repeated("]", depth);
}

struct ReadCase {
  const char* name;
  Format format;
  std::string text;
  std::string expected;  // Read()'s result, or the start of it for an error
};

void ExpectReads(const ReadCase* first, const ReadCase* last) {
  for (const ReadCase* c = first; c != last; ++c) {
    const std::string got = Read(c->format, c->text);
    if (c->expected.rfind("error: ", 0) == 0) {
      EXPECT_EQ(got.substr(0, c->expected.size()), c->expected) << c->name;
    } else {
      EXPECT_EQ(got, c->expected) << c->name;
    }
  }
}

// Every reader bounds how deep its input nests before building anything
// recursive from it, and says where the limit is passed.
TEST(Readers, NestingIsBoundedWithAPlace) {
  // The outer object is the first level, so the 256th bracket of the member
  // opens the 257th.
  const auto deepAt257 = [](const std::string& member) {
    return "error: in:1:" + std::to_string(LineWith(member, "").find(':', 21) + 2 + 255) +
           ": arrays and objects nested too deeply (more than 256)";
  };
  const std::string feature = R"({"type":"Feature","geometry":{"type":"LineString",)"
                              R"("coordinates":[[0,0],[1,1]]},"properties":{"p":)";
  const ReadCase cases[] = {
      {"a foreign member 70,000 deep", Format::kGeoJson, LineWith("x", Nested(70000)),
       deepAt257("x")},
      {"a bbox 70,000 deep", Format::kGeoJson, LineWith("bbox", Nested(70000)), deepAt257("bbox")},
      {"objects in a property 70,000 deep", Format::kGeoJson,
       feature + Repeated(R"({"k":)", 70000) + "1" + Repeated("}", 70000) + R"(,"q":1}})",
       "error: in:1:" + std::to_string(feature.size() + 1 + 5 * 254) + ": arrays and objects"},
      {"brackets in a string do not count", Format::kGeoJson,
       LineWith("x", "\"" + Repeated("[{\\\"", 1000) + "\""), "0 0 1 1"},
      {"nesting up to the limit reads", Format::kGeoJson, LineWith("x", Nested(255)), "0 0 1 1"},
      {"coordinates 70,000 deep", Format::kGeoJson,
       R"({"type":"LineString","coordinates":)" + Nested(70000) + "}",
       "error: in:1:" + std::to_string(36 + 255) + ": arrays and objects nested too deeply"},
      {"WKT polygon parentheses 70,000 deep", Format::kWkt,
       "POLYGON " + Repeated("(", 70000) + Repeated(")", 70000),
       "error: in:1:73: parentheses nested too deeply"},
      {"WKT collections 70,000 deep", Format::kWkt,
       Repeated("GEOMETRYCOLLECTION (", 70000) + Repeated(")", 70000),
       "error: in:1:1281: geometry collections nested too deeply"},
  };
  ExpectReads(std::begin(cases), std::end(cases));
}

// A block of `fan` LINEs, and `levels` blocks each inserting the one before
// `fan` times (`columns` x `rows` copies each): fan^(levels + 1) segments
// from a few kilobytes.
std::string InsertBomb(int levels, int fan, int columns = 1, int rows = 1) {
  std::string text = "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n2\nB0\n";
  for (int i = 0; i < fan; ++i) text += "0\nLINE\n10\n0\n20\n0\n11\n1\n21\n0\n";
  text += "0\nENDBLK\n";
  const std::string copies =
      "70\n" + std::to_string(columns) + "\n71\n" + std::to_string(rows) + "\n";
  for (int level = 1; level <= levels; ++level) {
    text += "0\nBLOCK\n2\nB" + std::to_string(level) + "\n";
    for (int i = 0; i < fan; ++i) {
      text += "0\nINSERT\n2\nb" + std::to_string(level - 1) + "\n" + copies + "10\n0\n20\n0\n";
    }
    text += "0\nENDBLK\n";
  }
  return text + "0\nENDSEC\n0\nSECTION\n2\nENTITIES\n0\nINSERT\n2\nB" + std::to_string(levels) +
         "\n10\n0\n20\n0\n0\nLINE\n10\n0\n20\n0\n11\n1\n21\n0\n0\nENDSEC\n0\nEOF\n";
}

// The count is one pass over the drawing whatever it stands for, so these
// finish at once; without the bound a reader that expands inserts would make
// 10^31 segments of the first.
TEST(Readers, DxfInsertsAreBoundedByWhatTheyStandFor) {
  const std::string limit = "block inserts expand to more than 5000000 segments";
  std::string selfInsert = InsertBomb(0, 1);
  selfInsert.insert(selfInsert.find("0\nENDBLK"), "0\nINSERT\n2\nB0\n10\n0\n20\n0\n");
  const ReadCase cases[] = {
      {"thirty levels of ten inserts", Format::kDxf, InsertBomb(30, 10), "error: in:"},
      {"past the limit", Format::kDxf, InsertBomb(1, 10, 250, 201), "error: in:"},
      {"insert arrays", Format::kDxf, InsertBomb(2, 1, 32767, 32767), "error: in:"},
      {"a chain of 32 blocks", Format::kDxf, InsertBomb(31, 1), "0 0 1 0;0 0 1 0"},
      {"a chain of 100,000 blocks", Format::kDxf, InsertBomb(100000, 1),
       "error: in:1799450:1: block inserts nest more than 32 levels deep"},
      {"a block that inserts itself", Format::kDxf, selfInsert,
       "error: in:20:1: block 'B0' inserts itself"},
  };
  ExpectReads(std::begin(cases), std::end(cases));
  for (const ReadCase& c : cases) {
    if (c.expected != "error: in:") continue;
    const std::string got = Read(c.format, c.text);
    EXPECT_NE(got.find(limit), std::string::npos) << c.name << ": " << got.substr(0, 200);
  }
}

TEST(Readers, CsvFieldsKeepTheirColumns) {
  const ReadCase cases[] = {
      {"quoted fields separated by blanks", Format::kCsv, "\"0\" \"0\"  \"1\" \"0\"\n", "0 0 1 0"},
      {"quoted fields separated by tabs", Format::kCsv, "\"0\"\t\"0\"\t\"1\"\t\"0\"\n", "0 0 1 0"},
      {"quoted and bare fields mixed", Format::kCsv, "\"0\" 0,\"1\" ; 0\n", "0 0 1 0"},
      {"blanks around commas", Format::kCsv, "0 , 0,\t1 ,0\n", "0 0 1 0"},
      {"an empty field", Format::kCsv, "1,2,,4,5\n",
       "error: in:1:5: column 3 (x1) is empty; expected 4 numbers (x0 y0 x1 y1)"},
      {"an empty field between semicolons", Format::kCsv, "1;;2;3;4\n",
       "error: in:1:3: column 2 (y0) is empty"},
      {"an empty first field", Format::kCsv, "0 0 1 0\n,0,1,0\n",
       "error: in:2:1: column 1 (x0) is empty"},
      {"an empty quoted field", Format::kCsv, "0,\"\",1,0\n", "error: in:1:4: column 2 (y0)"},
      {"a comma last", Format::kCsv, "0,0,1,0,\n", "error: in:1:9: column 5 is empty"},
      {"a spreadsheet's empty row", Format::kCsv, "0,0,1,0\n,,,\n1,0,2,0\n", "0 0 1 0;1 0 2 0"},
      {"a quote straight after a quoted field", Format::kCsv, "\"0\"\"\" 0 1 0\n",
       "error: in:1:2: expected a number, found '0\"\"'"},
      {"text straight after a quoted field", Format::kCsv, "\"0\"x 0 1 0\n",
       "error: in:1:4: expected a separator after the quoted field, found 'x'"},
      {"the tool's CSV takes commas only", Format::kCsv,
       "polyline,point,x,y\n0,0,\"0\";0\n0,1,1,0\n",
       "error: in:2:8: expected a separator after the quoted field, found ';'"},
      {"the tool's CSV with an empty Z", Format::kCsv,
       "polyline,point,x,y,z\n0,0,0,0,\n0,1,\"1\" , 0 ,5\n", "0 0 1 0"},
  };
  ExpectReads(std::begin(cases), std::end(cases));
}

// Binary DXF groups: 2-byte codes, text values ending in a zero byte, reals
// as 8 bytes.
class BinaryDxf {
 public:
  BinaryDxf() : bytes_("AutoCAD Binary DXF\r\n\x1a\0", 22) {}
  BinaryDxf& text(std::uint16_t code, const std::string& value) {
    put(code);
    bytes_ += value;
    bytes_.push_back('\0');
    return *this;
  }
  BinaryDxf& real(std::uint16_t code, double value) {
    put(code);
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
    return *this;
  }
  BinaryDxf& line(const std::string& layer) {
    return text(0, "LINE").text(8, layer).real(10, 0).real(20, 0).real(11, 1).real(21, 1);
  }
  std::string drawing() const { return BinaryDxf(*this).text(0, "ENDSEC").text(0, "EOF").bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  void put(std::uint16_t code) { bytes_.append(reinterpret_cast<const char*>(&code), 2); }
  std::string bytes_;
};

struct BinaryCase {
  const char* name;
  std::string bytes;
  std::string expected;  // the segments, or the start of the error
};

// The ASCII text says what the binary says, group for group, or the binary
// is refused at the byte where it could say more.
TEST(Readers, BinaryDxfCannotBeSteeredThroughItsText) {
  const BinaryDxf start = BinaryDxf().text(0, "SECTION").text(2, "ENTITIES");
  const std::size_t layerAt = BinaryDxf(start).text(0, "LINE").size() + 2;
  BinaryDxf unknown = start;
  unknown.line("0").text(65535, "x").line("0");
  // Before R13 codes took a byte, and 255 escaped a 2-byte one.
  const std::string oneByteCodes = std::string(
      "AutoCAD Binary DXF\r\n\x1a\0\0SECTION\0\x02"
      "ENTITIES\0\xff\xff\xffx\0",
      46);
  const BinaryCase cases[] = {
      {"a plain line", BinaryDxf(start).line("0").drawing(), "0 0 1 1"},
      {"a layer name with LF that would move the end point",
       BinaryDxf(start).line("x\n11\n500").drawing(),
       "binary DXF, byte " + std::to_string(layerAt + 1) + ": a line break in a text value"},
      {"a layer name with CR", BinaryDxf(start).line("x\r").drawing(),
       "binary DXF, byte " + std::to_string(layerAt + 1) + ": a line break"},
      {"group code 65535", unknown.drawing(),
       "binary DXF, byte " + std::to_string(BinaryDxf(start).line("0").size()) +
           ": unknown group code 65535"},
      {"group code 2000", BinaryDxf(start).line("0").text(2000, "x").drawing(),
       "binary DXF, byte " + std::to_string(BinaryDxf(start).line("0").size()) +
           ": unknown group code 2000"},
      {"an escaped 1-byte code 65535", oneByteCodes, "binary DXF, byte 41: unknown group code"},
      {"a comment and extended data are known",
       BinaryDxf(start).line("0").text(999, "note").text(1000, "data").drawing(), "0 0 1 1"},
  };
  for (const BinaryCase& c : cases) {
    std::string got;
    try {
      got = Read(Format::kDxf, io::dxf::AsciiDxfOfBinary(c.bytes));
    } catch (const std::runtime_error& error) {
      got = error.what();
    }
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.name << ": " << got;
  }
}

}  // namespace

namespace {

// A GeoJSON document's named CRS is kept by its code, so that a GIS output
// gets it and a GeoJSON output names it again; anything but an authority and
// a code is not taken, so no CRS library is sent to fetch or open it.
TEST(Readers, GeoJsonKeepsItsNamedCrs) {
  struct CrsCase {
    const char* name;
    std::string crs;  // the "crs" member
    const char* code;
  };
  const auto named = [](const std::string& name) {
    return R"({"type":"name","properties":{"name":")" + name + "\"}}";
  };
  const CrsCase cases[] = {
      {"an OGC URN", named("urn:ogc:def:crs:EPSG::25832"), "EPSG:25832"},
      {"a URN with a version", named("urn:ogc:def:crs:OGC:1.3:CRS84"), "OGC:CRS84"},
      {"an authority and a code", named("EPSG:3857"), "EPSG:3857"},
      {"a link is not a code", named("http://example.com/crs"), ""},
      {"a name without an authority", named("UTM 32"), ""},
      {"a linked CRS", R"({"type":"link","properties":{"href":"x.prj"}})", ""},
      {"the OGC's address", named("http://www.opengis.net/def/crs/EPSG/0/25832"), "EPSG:25832"},
      {"the OGC's address of CRS84", named("http://www.opengis.net/def/crs/OGC/1.3/CRS84"),
       "OGC:CRS84"},
      {"an address without a code", named("http://www.opengis.net/def/crs/EPSG"), ""},
      {"an EPSG code", R"({"type":"EPSG","properties":{"code":25832}})", "EPSG:25832"},
      {"an EPSG code as text", R"({"type":"EPSG","properties":{"code":"3857"}})", "EPSG:3857"},
      {"an EPSG code that is no code", R"({"type":"EPSG","properties":{"code":"3857;x"}})", ""},
      {"a compound URN", named("urn:ogc:def:crs,crs:EPSG::25832,crs:EPSG::7837"),
       "EPSG:25832+7837"},
      {"a compound URN of two authorities", named("urn:ogc:def:crs,crs:EPSG::25832,crs:X::1"), ""},
      {"a compound URN with a bad part", named("urn:ogc:def:crs,crs:EPSG::25832,EPSG::7837"), ""},
      {"no crs member is WGS 84", "", "EPSG:4326"},
      {"a null crs is unknown", "null", ""},
  };
  for (const CrsCase& c : cases) {
    const std::string text = R"({"type":"FeatureCollection",)" +
                             (c.crs.empty() ? "" : "\"crs\":" + c.crs + ",") +
                             R"("features":[{"type":"Feature","properties":{},)"
                             R"("geometry":{"type":"LineString","coordinates":[[0,0],[1,1]]}}]})";
    EXPECT_EQ(io::ReadSegments(Format::kGeoJson, text, "in").table.crsCode, c.code) << c.name;
  }
}

TEST(Readers, EwktSridIsTheCrs) {
  struct SridCase {
    const char* name;
    const char* text;
    const char* code;
  };
  const SridCase cases[] = {
      {"an SRID", "SRID=25832;LINESTRING (0 0, 1 1)", "EPSG:25832"},
      {"the first SRID of several",
       "LINESTRING (0 0, 1 1)\nSRID = 3857 ;LINESTRING (1 1, 2 2)\nSRID=4326;LINESTRING (2 2, 3 3)",
       "EPSG:3857"},
      {"SRID 0 names none", "SRID=0;LINESTRING (0 0, 1 1)", ""},
      {"leading zeros", "SRID=025832;LINESTRING (0 0, 1 1)", "EPSG:25832"},
      {"no SRID", "LINESTRING (0 0, 1 1)", ""},
  };
  for (const SridCase& c : cases) {
    EXPECT_EQ(io::ReadSegments(Format::kWkt, c.text, "in").table.crsCode, c.code) << c.name;
  }
}

}  // namespace

namespace {

// What io::CheckBeginning says of a head: "begins", "undecided" or "error: ".
std::string Beginning(Format format, const std::string& head, bool whole) {
  try {
    return io::CheckBeginning(format, head, "in", whole) ? "begins" : "undecided";
  } catch (const io::InputError& error) {
    return std::string("error: ") + error.what();
  }
}

}  // namespace

TEST(Readers, TheFirstBytesTellAtOnceAnInputThatCannotBegin) {
  // Standard input comes a few bytes at a time: a head cut inside a byte
  // order mark, a binary sentinel or the token a message quotes is not yet
  // an error, and the same bytes as the whole input are what the reader says.
  const std::string nul(1, '\0');
  const std::string nuls(64, '\0');
  const std::string nulToken = "'" + Repeated("\\x00", 40) + "...'";
  struct BeginningCase {
    const char* name;
    Format format;
    std::string head;
    bool whole;
    std::string outcome;
  };
  const BeginningCase cases[] = {
      {"text: a number", Format::kText, " \n 1 2 3 4", false, "begins"},
      {"text: a header", Format::kCsv, "\xEF\xBB\xBFx0,y0,x1,y1", false, "begins"},
      {"text: blank so far", Format::kText, " \r\n\t", false, "undecided"},
      {"text: a byte order mark cut off", Format::kText, "\xEF\xBB", false, "undecided"},
      {"text: NUL bytes", Format::kText, "\n" + nuls, false,
       "error: in:2:1: expected a number, found " + nulToken},
      {"text: a NUL token cut off", Format::kText, nul, false, "undecided"},
      {"text: a NUL token, whole", Format::kText, nul + " 1", true,
       "error: in:1:1: expected a number, found '\\x00'"},
      {"wkt: a geometry", Format::kWkt, "\xEF\xBB\xBF  LINESTRING", false, "begins"},
      {"wkt: EWKT", Format::kWkt, "SRID=4326;", false, "begins"},
      {"wkt: a parenthesis", Format::kWkt, " (1 2)", true,
       "error: in:1:2: expected a geometry such as LINESTRING, found '('"},
      {"wkt: NUL bytes", Format::kWkt, nuls, false,
       "error: in:1:1: expected a geometry such as LINESTRING, found " + nulToken},
      {"dxf: a group code", Format::kDxf, "  0\nSECTION", false, "begins"},
      {"dxf: a group code cut off", Format::kDxf, "  0", false, "undecided"},
      {"dxf: binary", Format::kDxf, std::string("AutoCAD Binary DXF\r\n\x1a\0", 22), false,
       "begins"},
      {"dxf: binary cut off", Format::kDxf, "AutoCAD Bin", false, "undecided"},
      {"dxf: a word", Format::kDxf, "SECTION\n0\n", false,
       "error: in:1:1: expected a group code, found 'SECTION'"},
      {"dxf: NUL bytes", Format::kDxf, nuls, false,
       "error: in:1:1: expected a group code, found " + nulToken},
      {"geojson: an object", Format::kGeoJson, " {", false, "begins"},
      {"geojson: a sequence's record separator", Format::kGeoJsonSeq, "\x1e{", false, "begins"},
      {"geojson: NUL bytes", Format::kGeoJson, "\n " + nuls, false,
       "error: in:2:2: a NUL byte, which JSON text never holds"},
  };
  for (const BeginningCase& c : cases) {
    EXPECT_EQ(Beginning(c.format, c.head, c.whole), c.outcome) << c.name;
  }
  // The readers refuse such an input with the same message.
  EXPECT_EQ(Read(Format::kDxf, "SECTION\n0\n"),
            "error: in:1:1: expected a group code, found 'SECTION'");
  EXPECT_EQ(Read(Format::kWkt, nuls),
            "error: in:1:1: expected a geometry such as LINESTRING, found " + nulToken);
}
