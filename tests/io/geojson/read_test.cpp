// The GeoJSON reader against its reference, the slow nlohmann reader that
// decides every rule: for tricky and for random documents, and for sequences
// read in many pieces, the table is the same to the last bit, or the message
// is the same to the last byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "io/geojson/detail/readers.h"
#include "io/readers.h"

namespace {

using io::Field;
using io::FieldValue;

std::string Bits(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return std::to_string(bits);
}

// Everything a read gives, doubles by their bits so that -0 and NaN count.
std::string Describe(const io::ReadResult& result) {
  const io::SegmentTable& t = result.table;
  std::string out = "segments";
  for (std::size_t s = 0; s < t.segments.size(); ++s) {
    for (const auto& p : t.segments[s].pts) out += " " + Bits(p.x) + "," + Bits(p.y);
    out += " f" + std::to_string(t.feature[s]) + ";";
  }
  out += "\nz" + std::to_string(t.hasZ) + ":";
  for (const double z : t.z) out += " " + Bits(z);
  out += "\nm" + std::to_string(t.hasM) + ":";
  for (const double m : t.m) out += " " + Bits(m);
  out += "\nfields:";
  for (const Field& f : t.fields) {
    out += " " + f.name + "/" + std::to_string(static_cast<int>(f.type)) + "/" +
           std::to_string(static_cast<int>(f.subtype)) + "/" + std::to_string(f.width) + "/" +
           std::to_string(f.precision);
  }
  out += "\nfeatures:";
  for (std::size_t f = 0; f < t.featureIds.size(); ++f) {
    out += " #" + std::to_string(t.featureIds[f]) + "[";
    for (const FieldValue& v : t.values[f]) {
      out += std::to_string(v.index()) + ":";
      if (const auto* i = std::get_if<std::int64_t>(&v)) out += std::to_string(*i);
      if (const auto* d = std::get_if<double>(&v)) out += Bits(*d);
      if (const auto* s = std::get_if<std::string>(&v)) out += *s;
      out += "|";
    }
    out += "]";
  }
  out += "\ncrs:" + t.crsWkt + "|" + t.crsCode + "|" + t.layer +
         "\nskipped: " + result.skipped.summary() + "\nwarnings:";
  for (const std::string& w : result.warnings) out += " " + w;
  return out;
}

template <typename Read>
std::string Outcome(const Read& read) {
  try {
    return Describe(read());
  } catch (const io::InputError& error) {
    return std::string("error: ") + error.what();
  }
}

std::string Reference(const std::string& text, bool strict) {
  return Outcome([&] { return io::geojson::detail::ReadGeoJsonReference(text, "in", {strict}); });
}

// The reader's own outcome, and whether its fast path took the document.
std::string Fast(const std::string& text, bool strict, bool& taken) {
  std::vector<io::geojson::detail::GeoJsonPart> parts(1);
  taken = io::geojson::detail::ReadGeoJsonPart(text, {strict}, parts.front());
  if (taken) return Describe(io::geojson::detail::JoinGeoJsonParts(parts));
  return Outcome([&] { return io::geojson::ReadGeoJsonSegments(text, "in", {strict}); });
}

// The collection read in pieces of `pieceBytes`, "not cut" when the reader
// would read it whole.
std::string InPieces(const std::string& text, bool strict, std::size_t pieceBytes) {
  io::ReadResult result;
  return io::geojson::detail::ReadGeoJsonCollectionInPieces(text, {strict}, pieceBytes, result)
             ? Describe(result)
             : "not cut";
}

std::string Repeated(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

std::string Collection(const std::vector<std::string>& features) {
  std::string text = R"({"type":"FeatureCollection","features":[)";
  for (std::size_t i = 0; i < features.size(); ++i) {
    text += i ? "," : "";
    text += features[i];
  }
  return text + "]}";
}

std::string Feature(const std::string& geometry, const std::string& properties = "{}") {
  return R"({"type":"Feature","properties":)" + properties + R"(,"geometry":)" + geometry + "}";
}

std::string Line(const std::string& coordinates = "[[0,0],[1,1]]") {
  return R"({"type":"LineString","coordinates":)" + coordinates + "}";
}

struct Document {
  const char* name;
  std::string text;
  bool taken;  // whether the fast path reads it, rather than the reference
};

TEST(GeoJson, ReadsAsTheReferenceDoes) {
  const std::string deep = std::string(255, '[') + std::string(255, ']');
  const auto nestedCollections = [](int depth) {
    std::string g = Line();
    for (int i = 0; i < depth; ++i) g = R"({"type":"GeometryCollection","geometries":[)" + g + "]}";
    return g;
  };
  const Document documents[] = {
      {"lines, multilines and Z mixed",
       Collection({Feature(Line("[[0,0],[1,2.5,3],[4e2,-5]]")),
                   Feature(R"({"type":"MultiLineString","coordinates":[[[1,1],[2,2]],[],[[3,3]],)"
                           R"([[4,4,1,2],[5,5]]]})"),
                   Feature(Line("[[-0,-0.0],[1e-400,-1e-400],[0.1e1,1E5]]"))}),
       true},
      {"integers a double rounds",
       Collection({Feature(Line("[[9007199254740993,18446744073709551615],"
                                "[-9223372036854775808,9223372036854775807]]"))}),
       true},
      {"properties of every type",
       Collection(
           {Feature(Line(), R"({"i":1,"big":4294967296,"u":18446744073709551615,"d":2.5,)"
                            R"("nz":-0.0,"z":-0,"s":"\u00e9\ud83d\ude00\n\"","t":true,"f":false,)"
                            R"("n":null,"o":{"k":[1,2.50,-0.0,1e300,"\u0001",{}],"e":{}},)"
                            R"("a":[],"tiny":5e-324})")}),
       true},
      {"field types widened over features",
       Collection({Feature(Line(), R"({"a":1,"b":true,"c":1,"d":null,"e":1,"g":"x"})"),
                   Feature(Line(), R"({"b":2,"a":2.5,"c":"t","e":5000000000})"),
                   Feature(Line(), R"({"h":null,"g":1.5,"a":3,"b":false})"),
                   Feature("null", R"({"late":1})"), Feature(Line("[[0,0]]"), R"({"x":1})"),
                   Feature(Line(), "[1]"), Feature(Line(), "null")}),
       true},
      {"more properties than a few",
       Collection({Feature(Line(),
                           [] {
                             std::string p = "{";
                             for (int i = 0; i < 40; ++i) {
                               p += i ? ",\"k" : "\"k";
                               p += std::to_string(i) + "\":" + std::to_string(i);
                             }
                             return p + "}";
                           }())}),
       true},
      {"a repeated property", Collection({Feature(Line(), R"({"a":1,"b":2,"a":"x"})")}), false},
      {"a repeated key in a property's object",
       Collection({Feature(Line(), R"({"a":{"k":1,"k":[2]}})")}), false},
      {"a repeated type in the properties of a feature without lines",
       Collection({Feature("null", R"({"a":{"type":1,"type":2}})")}), false},
      {"a repeated type in a foreign member",
       R"({"type":"FeatureCollection","x":{"type":1,"type":2},"features":[]})", false},
      {"a repeated type in a point's coordinates",
       Collection({Feature(R"({"type":"Point","coordinates":{"type":1,"type":2}})")}), false},
      {"a repeated geometry", R"({"type":"Feature","geometry":null,"geometry":)" + Line() + "}",
       false},
      {"a repeated crs", R"({"type":"LineString","crs":1,"crs":2,"coordinates":[[0,0],[1,1]]})",
       false},
      {"points and polygons skipped",
       Collection({Feature(R"({"type":"Point","coordinates":"anything"})"),
                   Feature(R"({"type":"GeometryCollection","geometries":[{"type":"Polygon"},)" +
                           Line() + R"(,{"type":"GeometryCollection","geometries":[]}]})"),
                   Feature(R"({"type":"MultiPoint"})")}),
       true},
      {"a feature as the document", Feature(Line(), R"({"p":1})"), true},
      {"a geometry as the document",
       R"({"type":"GeometryCollection","geometries":[)" + Line() + "," + Line() + "]}", true},
      {"collections 64 deep", nestedCollections(64), true},
      {"collections 65 deep", nestedCollections(65), false},
      {"nesting up to the limit", R"({"type":"LineString","x":)" + deep + R"(,"coordinates":[]})",
       false},
      {"a named crs",
       R"({"type":"FeatureCollection","crs":{"type":"name","properties":{"name":)"
       R"("urn:ogc:def:crs:EPSG::25832"}},"features":[)" +
           Feature(Line()) + "]}",
       true},
      {"a crs without a code",
       R"({"type":"LineString","crs":{"type":"name","properties":{"name":"EPSG"}},)"
       R"("coordinates":[[0,0],[1,1]]})",
       true},
      {"a byte order mark", "\xEF\xBB\xBF" + Line(), true},
      {"blanks around", " \t\r\n" + Line() + "\n\n", true},
      {"an integer past 64 bits in a property",
       Collection({Feature(Line(), R"({"a":123456789012345678901234567890})")}), false},
      {"an integer past 64 bits as a coordinate", Line("[[0,0],[1,-9223372036854775809]]"), false},
      {"a number past the doubles", Line("[[0,0],[1,1e400]]"), false},
      {"a string as a coordinate", Line(R"([[0,0],[1,"1"]])"), false},
      {"one number as a position", Line("[[0,0],[1]]"), false},
      {"a fourth element that is no number", Line("[[0,0],[1,1,1,null]]"), false},
      {"coordinates not an array", Line("{}"), false},
      {"a multiline of numbers", R"({"type":"MultiLineString","coordinates":[1]})", false},
      {"an unknown type", R"({"type":"Curve","coordinates":[]})", false},
      {"a feature without a geometry", Collection({R"({"type":"Feature"})"}), false},
      {"features not an array", R"({"type":"FeatureCollection","features":{}})", false},
      {"a feature that is no feature", Collection({Line()}), false},
      {"no type", R"({"coordinates":[]})", false},
      {"a document that is no object", "[1]", false},
      {"a second document", Line() + Line(), false},
      {"a trailing comma", Line("[[0,0],[1,1],]"), false},
      {"a lone surrogate", Collection({Feature(Line(), R"({"s":"\ud800"})")}), false},
      {"a control byte in a string", Collection({Feature(Line(), "{\"s\":\"\t\"}")}), false},
      {"bytes that are not UTF-8", Collection({Feature(Line(), "{\"s\":\"\xff\"}")}), false},
      {"a surrogate in UTF-8", Collection({Feature(Line(), "{\"s\":\"\xed\xa0\x80\"}")}), false},
      {"an overlong NUL", Collection({Feature(Line(), "{\"s\":\"\xc0\x80\"}")}), false},
      {"past the last code point", Collection({Feature(Line(), "{\"s\":\"\xf4\x90\x80\x80\"}")}),
       false},
      {"a form feed between tokens", "\f" + Line(), false},
      {"a NUL byte", Line() + std::string(1, '\0'), false},
      {"nothing", "", false},
      {"an unterminated document", R"({"type":"LineString","coordinates":[[0,0])", false},
  };
  for (const Document& d : documents) {
    for (const bool strict : {false, true}) {
      bool taken = false;
      EXPECT_EQ(Fast(d.text, strict, taken), Reference(d.text, strict)) << d.name << strict;
      // Strict mode refuses what is skipped, so the reference decides those.
      if (io::geojson::detail::HasFastGeoJsonReader() &&
          (!strict || d.text.find("Point") == std::string::npos)) {
        EXPECT_EQ(taken, d.taken) << d.name << " strict " << strict;
      }
    }
  }
}

// Random documents of every kind of value, some of them broken by a byte.
class RandomDocument {
 public:
  // `repeatKeys`: now and then a property twice, which the fast path leaves
  // to the reference reader.
  RandomDocument(unsigned seed, bool repeatKeys) : random_(seed), repeatKeys_(repeatKeys) {}

  std::string collection() {
    std::vector<std::string> features(pick(8));
    for (std::string& f : features) f = feature();
    return Collection(features);
  }
  std::string feature() {
    const std::size_t kind = pick(10);
    const std::string geometry = kind == 0 ? "null" : kind == 1 ? point() : this->geometry(0);
    return Feature(geometry, pick(6) == 0 ? "null" : properties());
  }
  // One byte deleted, doubled or replaced, or none.
  std::string broken(std::string text) {
    if (text.empty()) return text;
    const std::size_t at = pick(text.size());
    switch (pick(5)) {
      case 0:
        return text.erase(at, 1);
      case 1:
        return text.insert(at, 1, text[at]);
      case 2:
        text[at] = "{}[],:\"0-.eE \\x"[pick(15)];
        return text;
      default:
        return text;
    }
  }

 private:
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }

  std::string number() {
    static const char* const kNumbers[] = {"0",
                                           "-0",
                                           "1",
                                           "-7",
                                           "2.5",
                                           "-0.0",
                                           "1e3",
                                           "1E-2",
                                           "0.1",
                                           "1e-400",
                                           "4294967296",
                                           "-2147483649",
                                           "9223372036854775807",
                                           "9223372036854775808",
                                           "18446744073709551615",
                                           "123.456e7",
                                           "3.0",
                                           "2147483647",
                                           "-2147483648"};
    if (pick(3) == 0) return std::to_string(static_cast<int>(pick(2000)) - 1000);
    return kNumbers[pick(std::size(kNumbers))];
  }
  std::string position() {
    const std::size_t size = 2 + (pick(4) == 0 ? pick(3) : 0);
    std::string p = "[";
    for (std::size_t i = 0; i < size; ++i) {
      p += i ? "," : "";
      p += number();
    }
    return p + "]";
  }
  std::string positions() {
    std::string p = "[";
    const std::size_t count = pick(5);
    for (std::size_t i = 0; i < count; ++i) {
      p += i ? "," : "";
      p += position();
    }
    return p + "]";
  }
  std::string point() {
    return pick(2) ? R"({"type":"Point","coordinates":)" + position() + "}"
                   : R"({"type":"Polygon","coordinates":[)" + positions() + "]}";
  }
  std::string geometry(int depth) {
    switch (pick(depth < 2 ? 4 : 3)) {
      case 0: {
        std::string lines = "[";
        const std::size_t count = pick(3);
        for (std::size_t i = 0; i < count; ++i) {
          lines += i ? "," : "";
          lines += positions();
        }
        return R"({"type":"MultiLineString","coordinates":)" + lines + "]}";
      }
      case 3: {
        std::string parts = "[";
        const std::size_t count = pick(3);
        for (std::size_t i = 0; i < count; ++i) {
          parts += i ? "," : "";
          parts += (pick(3) ? geometry(depth + 1) : point());
        }
        return R"({"type":"GeometryCollection","geometries":)" + parts + "]}";
      }
      default:
        return R"({"coordinates":)" + positions() + R"(,"type":"LineString","bbox":[0,0,1,1]})";
    }
  }
  std::string value(int depth) {
    switch (pick(depth < 2 ? 9 : 7)) {
      case 0:
        return "null";
      case 1:
        return pick(2) ? "true" : "false";
      case 2:
      case 3:
        return number();
      case 4:
        return R"("text \u00e9\"")";
      case 5:
        return "\"\"";
      case 6:
        return "\"" + std::to_string(pick(100)) + "\"";
      case 7:
        return "[" + value(depth + 1) + "," + value(depth + 1) + "]";
      default:
        return R"({"k":)" + value(depth + 1) + R"(,"j":)" + value(depth + 1) + "}";
    }
  }
  std::string properties() {
    static const char* const kNames[] = {"a", "b", "c", "d", "e", "f", "name"};
    std::string p = "{";
    std::vector<bool> used(std::size(kNames));
    const std::size_t count = pick(5);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t name = pick(std::size(kNames));
      if (used[name] && (!repeatKeys_ || pick(8) != 0)) continue;
      used[name] = true;
      p += p.size() > 1 ? ",\"" : "\"";
      p += std::string(kNames[name]) + "\":" + value(0);
    }
    return p + "}";
  }

  std::mt19937 random_;
  bool repeatKeys_;
};

TEST(GeoJson, RandomDocumentsReadAsTheReferenceDoes) {
  RandomDocument random(20270102, true);
  std::size_t taken = 0, documents = 0;
  std::size_t cut = 0;
  for (int i = 0; i < 1500; ++i) {
    const std::string text = random.broken(random.collection());
    for (const bool strict : {false, true}) {
      bool fast = false;
      const std::string expected = Reference(text, strict);
      ASSERT_EQ(Fast(text, strict, fast), expected) << text;
      const std::string pieces = InPieces(text, strict, 50);
      if (pieces != "not cut") {
        ASSERT_EQ(pieces, expected) << text;
        ++cut;
      }
      taken += fast;
      ++documents;
    }
  }
  // The fast paths must read most of them, or this compares the reference
  // with itself.
  if (io::geojson::detail::HasFastGeoJsonReader()) {
    EXPECT_GT(taken, documents / 4);
    EXPECT_GT(cut, documents / 8);
  }
}

// A collection cut between features reads as it does whole; where a cut
// could fall elsewhere, or more than features is cut out, it is read whole.
TEST(GeoJson, CollectionsInPiecesReadAsWhole) {
  const std::string f = Feature(Line(), R"({"a":1})"), g = Feature(Line("[[1,1,1],[2,2]]"));
  const std::string gdal = "{\n\"type\": \"FeatureCollection\",\n\"features\": [\n" +
                           Repeated(R"({ "type": "Feature", "properties": { "b": 2.5 }, )"
                                    R"("geometry": { "type": "LineString", "coordinates": )"
                                    R"([ [ 0.0, 0.0 ], [ 1.0, 1.0 ] ] } },)"
                                    "\n",
                                    20) +
                           "{ \"type\": \"Feature\", \"geometry\": null }\n]\n}\n";
  enum Cut { kCut, kWhole, kEither };
  struct CutCase {
    const char* name;
    std::string text;
    Cut cut;
  };
  const CutCase cases[] = {
      {"features and their fields", Collection({f, g, f, Feature(Line(), R"({"a":"x"})"), g}),
       kCut},
      {"blanks as GIS tools write them", gdal, kCut},
      {"a named crs and members before the features",
       R"({"type":"FeatureCollection","name":"roads","crs":{"type":"name","properties":)"
       R"({"name":"EPSG:25832"}},"features":[)" +
           f + "," + g + "," + f + "]}",
       kCut},
      {"a feature in a property",
       Collection({f, Feature(Line(), R"({"p":[1,{"type":"Feature"},{"type":"Feature"}]})"), f}),
       kEither},
      {"a bbox after the features",
       R"({"type":"FeatureCollection","features":[)" + f + "," + g + R"(],"bbox":[0,0,1,1]})",
       kWhole},
      {"features twice",
       R"({"type":"FeatureCollection","features":[],"features":[)" + f + "," + g + "]}", kWhole},
      {"a feature with features",
       R"({"type":"Feature","geometry":null,"features":[)" + f + "," + g + "]}", kWhole},
      {"features of a foreign member first",
       R"({"x":{"features":[]},"type":"FeatureCollection","features":[)" + f + "," + g + "]}",
       kCut},
      {"an empty feature between two", Collection({f, "", g, f}), kWhole},
      {"a comma before the first feature",
       R"({"type":"FeatureCollection","features":[,)" + f + "," + g + "]}", kWhole},
      {"a bad feature", Collection({f, Feature(Line("[[0,0],[1]]")), f}), kWhole},
      {"no collection", "[" + f + "," + f + "]", kWhole},
      {"a byte order mark", "\xEF\xBB\xBF" + Collection({f, g, f}), kCut},
      {"a NUL byte in a feature", Collection({f, g, f + std::string(1, '\0'), g}), kWhole},
  };
  for (const CutCase& c : cases) {
    const std::string expected = Reference(c.text, false);
    for (const std::size_t pieceBytes : {std::size_t{20}, std::size_t{60}}) {
      const std::string got = InPieces(c.text, false, pieceBytes);
      if (c.cut == kWhole || (c.cut == kEither && got == "not cut") ||
          !io::geojson::detail::HasFastGeoJsonReader()) {
        EXPECT_EQ(got, "not cut") << c.name << ", pieces of " << pieceBytes;
      } else {
        EXPECT_EQ(got, expected) << c.name << ", pieces of " << pieceBytes;
      }
    }
  }
}

struct Sequence {
  const char* name;
  std::string text;
};

// A sequence read in pieces is what its collection reads as, messages and
// their features[N] counted over the whole text included.
TEST(GeoJson, SequencesInPiecesReadAsOneCollection) {
  RandomDocument random(7, false);
  const auto records = [&](std::size_t count, const std::string& before, const std::string& after,
                           bool brokenOne) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
      std::string f = random.feature();
      if (brokenOne && i == count * 2 / 3) f = random.broken(random.broken(f));
      text += before + f + after;
    }
    return text;
  };
  const std::string pretty =
      Feature("{\n  \"type\": \"LineString\",\n  \"coordinates\": [[0,0],[1,1]]\n}");
  const Sequence sequences[] = {
      {"one a line", records(300, "", "\n", false)},
      {"record separators", records(300, "\x1e", "\n", false)},
      {"record separators without line breaks", records(300, "\x1e", "", false)},
      {"written on after each other", records(300, "", " ", false)},
      {"features over several lines", records(60, "", "\n", false) + pretty + "\n" + pretty},
      {"a line of a feature that looks like a record", records(100, "", "\n", false) +
                                                           Feature(Line(), "\n{\"a\":1}") + "\n" +
                                                           records(100, "", "\n", false)},
      {"CRLF", records(300, "", "\r\n", false)},
      {"a broken record", records(300, "", "\n", true)},
      {"a bad feature", records(200, "", "\n", false) + Feature(Line("[[0,0],[1]]")) + "\n" +
                            records(100, "", "\n", false)},
      {"a bad last line", records(200, "", "\n", false) + "{\"type\":"},
      {"a string with a line break",
       records(200, "", "\n", false) + "{\"type\":\"x\n{\"}\n" + records(100, "", "\n", false)},
      {"a number between records",
       records(200, "", "\n", false) + "1\n" + records(100, "", "\n", false)},
      {"blank lines and nothing else", "\n\n\n"},
  };
  for (const Sequence& s : sequences) {
    const std::string whole = Reference(io::geojson::detail::CollectionOfSequence(s.text), false);
    for (const std::size_t pieceBytes : {std::size_t{64}, std::size_t{700}, s.text.size() + 1}) {
      EXPECT_EQ(Outcome([&] {
                  return io::geojson::detail::ReadGeoJsonSequence(s.text, "in", {}, pieceBytes);
                }),
                whole)
          << s.name << ", pieces of " << pieceBytes;
    }
  }
}

}  // namespace
