// The GeoJSON reader: tricky documents against pinned results and messages;
// for those and for random documents, simdjson's parse against nlohmann's
// (the WebAssembly build's) through the one translator, and collections and
// sequences read in many pieces against them read whole, the table the same
// to the last bit or the message to the last byte.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "io/geojson/detail/readers.h"
#include "io/geojson/geojson.h"
#include "io/table/read_result.h"

namespace {

using io::Field;
using io::FieldValue;

// The double's 64 bits as a decimal integer, copied with memcpy because reading them through an
// integer pointer would break the aliasing rules. 0.0 gives 0 and -0.0 gives 9223372036854775808,
// although the two compare equal, and a NaN, which is unequal to itself, gives text that can be
// compared.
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
  // The flag and the array are printed independently of each other, so values left in z while hasZ
  // is off still show up as a difference between two reads. The same goes for m.
  out += "\nz" + std::to_string(t.hasZ) + ":";
  for (const double z : t.z) out += " " + Bits(z);
  out += "\nm" + std::to_string(t.hasM) + ":";
  for (const double m : t.m) out += " " + Bits(m);
  out += "\nfields:";
  for (const Field& f : t.fields) {
    // Enumerators are printed as plain numbers: this text is only compared with another one from
    // the same build, never pinned, so it needs no names.
    out += " " + f.name + "/" + std::to_string(static_cast<int>(f.type)) + "/" +
           std::to_string(static_cast<int>(f.subtype)) + "/" + std::to_string(f.width) + "/" +
           std::to_string(f.precision);
  }
  out += "\nfeatures:";
  for (std::size_t f = 0; f < t.featureIds.size(); ++f) {
    out += " #" + std::to_string(t.featureIds[f]) + "[";
    t.values[f].forEach([&](std::size_t field, const FieldValue& v) {
      // Index 0 is the variant's empty alternative. Skipping it makes a row that stores an empty
      // value print like a row that leaves the value out, since both mean the same to a caller.
      if (v.index() == 0) return;
      // The variant's index goes into the text as well, so that the integer 1 and the text "1"
      // stay different.
      out += std::to_string(field) + "=" + std::to_string(v.index()) + ":";
      if (const auto* i = std::get_if<std::int64_t>(&v)) out += std::to_string(*i);
      if (const auto* d = std::get_if<double>(&v)) out += Bits(*d);
      if (const auto* s = std::get_if<std::string>(&v)) out += *s;
      out += "|";
    });
    out += "]";
  }
  out += "\ncrs:" + t.crsWkt + "|" + t.crsCode + "|" + t.layer +
         "\nskipped: " + result.skipped.summary() + "\nwarnings:";
  for (const std::string& w : result.warnings) out += " " + w;
  return out;
}

// Turns a read into one string whether it succeeds or throws, so that two reads can be compared
// with a single EXPECT_EQ. Only InputError is caught: another exception leaves the function and
// fails the test instead of passing as an outcome.
template <typename Read>
std::string Outcome(const Read& read) {
  try {
    return Describe(read());
  } catch (const io::InputError& error) {
    return std::string("error: ") + error.what();
  }
}

// What a read gives, in short, to pin in a table: each segment's ends and
// feature, Z where there is any, the fields with their types, each feature's
// id and values (i: integer, r: real, s: text), the CRS and what was skipped;
// or the message.
std::string SummaryOf(const std::function<io::ReadResult()>& read) {
  // Declared outside the try block because the text is built after it, from a read that is known
  // to have succeeded. Only the read itself runs under the handler.
  io::ReadResult result;
  try {
    result = read();
  } catch (const io::InputError& error) {
    return std::string("error: ") + error.what();
  }
  // 17 significant digits are enough to tell any two doubles apart, so a pinned value shows the
  // rounding: 9007199254740993 comes out as 9007199254740992. The sign of -0 is kept. The longest
  // result, such as -4.9406564584124654e-324, has 24 characters and fits the buffer.
  const auto number = [](double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return std::string(buffer);
  };
  const io::SegmentTable& t = result.table;
  std::string out;
  for (std::size_t s = 0; s < t.segments.size(); ++s) {
    out += s ? " " : "";
    for (const auto& p : t.segments[s].pts) out += number(p.x) + "," + number(p.y) + ";";
    out += "f" + std::to_string(t.feature[s]);
  }
  // The array has two entries for each segment, one per end, and an end without Z is nan. In the
  // first pinned document the ends (0,0), (1,2.5,3) and (400,-5) form two segments and give "nan 3
  // 3 nan".
  if (t.hasZ) {
    out += " | z";
    for (const double z : t.z) out += " " + number(z);
  }
  // Indexed by the enumerator's value, so the order must follow the enum of Field's type. An
  // enumerator added there without a name here would read past the end of the array.
  static const char* const kTypes[] = {"int",  "int64", "real",     "text",
                                       "date", "time",  "datetime", "binary"};
  // Also indexed by enumerator, with the empty string for a field without a subtype. A JSON true
  // is thus pinned as "int/bool" and an object as "text/json".
  static const char* const kSubtypes[] = {"", "/bool", "/int16", "/float32", "/json"};
  out += " | fields";
  for (const Field& f : t.fields) {
    out += " " + f.name + ":" + kTypes[static_cast<int>(f.type)] +
           kSubtypes[static_cast<int>(f.subtype)];
  }
  out += " | features";
  for (std::size_t f = 0; f < t.featureIds.size(); ++f) {
    out += " #" + std::to_string(t.featureIds[f]) + "{";
    t.values[f].forEach([&](std::size_t field, const FieldValue& v) {
      // A null leaves no trace in the feature, though its field is still listed: {"n":null} gives
      // the field "n:text" and no "n=" among the values.
      if (v.index() == 0) return;
      // The callback gets the field's index, not its name, so the name is looked up in the table.
      // The letter before the value tells the stored kinds apart: 1 widened to text is "s1",
      // widened to real "r1".
      out += t.fields[field].name + "=";
      if (const auto* i = std::get_if<std::int64_t>(&v)) out += "i" + std::to_string(*i);
      if (const auto* d = std::get_if<double>(&v)) out += "r" + number(*d);
      if (const auto* s = std::get_if<std::string>(&v)) out += "s" + *s;
      out += ";";
    });
    out += "}";
  }
  // Left out when empty, so that a document whose crs has no code is pinned by the line simply
  // ending after its features.
  if (!t.crsCode.empty()) out += " | crs " + t.crsCode;
  if (!result.skipped.empty()) out += " | skipped " + result.skipped.summary();
  return out;
}

// Reads the text under the source name "in", which is why pinned messages begin with "error: in:".
// The braces set the first member of the read options to `strict`.
std::string Summary(const std::string& text, bool strict, bool withSimdjson = true) {
  return SummaryOf(
      [&] { return io::geojson::detail::ReadGeoJsonDocument(text, "in", {strict}, withSimdjson); });
}

// The document read whole with nlohmann's parser, as the WebAssembly build reads.
std::string WithoutSimdjson(const std::string& text, bool strict) {
  return Outcome(
      [&] { return io::geojson::detail::ReadGeoJsonDocument(text, "in", {strict}, false); });
}

// The reader's own outcome, and whether simdjson's reader of a piece took the
// document as it would take a piece of a collection.
std::string WithSimdjson(const std::string& text, bool strict, bool& taken) {
  // JoinGeoJsonParts takes a vector of parts, so the document is handed over as a collection of a
  // single piece.
  std::vector<io::geojson::detail::GeoJsonPart> parts(1);
  taken = io::geojson::detail::ReadGeoJsonPart(text, {strict}, parts.front());
  // Joining the lone part must give the same table as reading the document whole, so the joining
  // step is under test here too.
  if (taken) return Describe(io::geojson::detail::JoinGeoJsonParts(parts));
  // Reached when the piece reader declines the text. The part is dropped and the public entry
  // point starts again from the text, so a decline may cost time but must not change the table or
  // the message.
  return Outcome([&] { return io::geojson::ReadGeoJsonSegments(text, "in", {strict}); });
}

// The collection read in pieces of `pieceBytes`, "not cut" when the reader
// would read it whole.
std::string InPieces(const std::string& text, bool strict, std::size_t pieceBytes) {
  io::ReadResult result;
  // The result is described only when the reader returns true. On false the caller gets a fixed
  // marker that cannot be mistaken for a description, as those start with "segments".
  return io::geojson::detail::ReadGeoJsonCollectionInPieces(text, {strict}, pieceBytes, result)
             ? Describe(result)
             : "not cut";
}

std::string Repeated(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Joins the elements as they stand, without checking them, so that a test can build broken
// documents as well: an empty string between two features leaves two commas in a row, and a
// feature with a byte added stays as it is.
std::string Collection(const std::vector<std::string>& features) {
  std::string text = R"({"type":"FeatureCollection","features":[)";
  for (std::size_t i = 0; i < features.size(); ++i) {
    text += i ? "," : "";
    text += features[i];
  }
  return text + "]}";
}

// Both arguments are raw JSON text, so "null" or "[1]" works where an object is expected. The
// properties are written before the geometry, so a reader going front to back meets the values
// before it can know whether the feature has lines.
std::string Feature(const std::string& geometry, const std::string& properties = "{}") {
  return R"({"type":"Feature","properties":)" + properties + R"(,"geometry":)" + geometry + "}";
}

// The default is the single segment that the pinned texts show as "0,0;1,1;". The argument is raw
// text, so it can also be an object or an array with a trailing comma. With the default the text
// is 49 bytes long, which is where many pinned columns come from.
std::string Line(const std::string& coordinates = "[[0,0],[1,1]]") {
  return R"({"type":"LineString","coordinates":)" + coordinates + "}";
}

struct Document {
  const char* name;
  std::string text;
  bool taken;  // whether a piece of a collection like it would be read in pieces
};

// What a document of `documents` below gives; `strict` where --strict differs.
struct Pinned {
  // Must repeat the name of the document at the same position in `documents`. The test checks this
  // before it compares anything.
  const char* name;
  const char* outcome;
  // The empty string stands for "the same as outcome", so only a document that strict mode treats
  // differently needs a text here.
  const char* strict;
};

// Runs every document twice, lenient and strict. Each time the reader's summary must equal the
// pinned one, and then the outcome with simdjson must equal the one with nlohmann's parser bit for
// bit. The pinned text guards against both parsers being wrong in the same way, the second
// comparison against differences a summary does not print.
TEST(GeoJson, ReadsDocumentsAsPinned) {
  // 255 nested arrays inside the document's object make 256 levels, which is just allowed. The
  // next row puts one more array around them: its opening bracket is column 26, those of `deep`
  // are columns 27 to 281, and the last of them is level 257, hence the pinned place 1:281.
  const std::string deep = std::string(255, '[') + std::string(255, ']');
  const auto nestedCollections = [](int depth) {
    std::string g = Line();
    // Wraps from the inside out, so `depth` is the number of collections around the line. Each
    // adds two levels of JSON, its object and its array: 65 of them with the line's own three
    // levels make 133, well below 256. The error for 65 is therefore the rule on collections, not
    // the one on nesting.
    for (int i = 0; i < depth; ++i) g = R"({"type":"GeometryCollection","geometries":[)" + g + "]}";
    return g;
  };
  // Rows pair with `pinned` by position, so a row added, moved or removed here needs the same
  // change there. `taken` is false both for documents that end in an error and for valid ones that
  // the piece reader leaves to the other parser, such as those with a repeated property.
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
                             // Forty keys from k0 to k39, each with its own number as value. The
                             // pinned fields must come out in this order, which shows that a
                             // lookup by name does not disturb the order in which properties first
                             // appear.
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
       true},
      {"nesting past the limit", R"({"type":"LineString","x":[)" + deep + R"(],"coordinates":[]})",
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
  // In the widening row, a holds 1, 2.5 and 3 and becomes real, b holds true, 2 and false and
  // becomes int, c holds 1 and "t" and becomes text, and d is only ever null and becomes text. The
  // features without a segment add neither their fields, late and x, nor a row. The ids keep the
  // count over the document, so #2 is followed by #5, while the numbers after f are rows of the
  // table and run on: #5 is f3.
  const Pinned pinned[] = {
      {"lines, multilines and Z mixed",
       "0,0;1,2.5;f0 1,2.5;400,-5;f0 1,1;2,2;f1 4,4;5,5;f1 0,-0;0,-0;f2 0,-0;1,100000;f2 | z nan 3 "
       "3 nan nan nan 1 nan nan nan nan nan | fields | features #0{} #1{} #2{} | crs EPSG:4326",
       ""},
      {"integers a double rounds",
       "9007199254740992,1.8446744073709552e+19;-9.2233720368547758e+18,9.2233720368547758e+18;f0 "
       "| fields | features #0{} | crs EPSG:4326",
       ""},
      {"properties of every type",
       "0,0;1,1;f0 | fields i:int big:int64 u:real d:real nz:real z:int s:text t:int/bool "
       "f:int/bool n:text o:text/json a:text/json tiny:real | features "
       "#0{i=i1;big=i4294967296;u=r1.8446744073709552e+19;d=r2.5;nz=r-0;z=i0;s=s\xc3"
       "\xa9"
       "\xf0"
       "\x9f"
       "\x98"
       "\x80"
       "\x0a"
       "\";t=i1;f=i0;o=s{\"k\":[1,2.5,-0.0,1e+300,\"\\u0001\",{}],\"e\":{}};a=s[];tiny=r4."
       "9406564584124654e-324;} | crs EPSG:4326",
       ""},
      {"field types widened over features",
       "0,0;1,1;f0 0,0;1,1;f1 0,0;1,1;f2 0,0;1,1;f3 0,0;1,1;f4 | fields a:real b:int c:text d:text "
       "e:int64 g:text h:text | features #0{a=r1;b=i1;c=s1;e=i1;g=sx;} "
       "#1{a=r2.5;b=i2;c=st;e=i5000000000;} #2{a=r3;b=i0;g=s1.5;} #5{} #6{} | crs EPSG:4326",
       ""},
      {"more properties than a few",
       "0,0;1,1;f0 | fields k0:int k1:int k2:int k3:int k4:int k5:int k6:int k7:int k8:int k9:int "
       "k10:int k11:int k12:int k13:int k14:int k15:int k16:int k17:int k18:int k19:int k20:int "
       "k21:int k22:int k23:int k24:int k25:int k26:int k27:int k28:int k29:int k30:int k31:int "
       "k32:int k33:int k34:int k35:int k36:int k37:int k38:int k39:int | features "
       "#0{k0=i0;k1=i1;k2=i2;k3=i3;k4=i4;k5=i5;k6=i6;k7=i7;k8=i8;k9=i9;k10=i10;k11=i11;k12=i12;k13="
       "i13;k14=i14;k15=i15;k16=i16;k17=i17;k18=i18;k19=i19;k20=i20;k21=i21;k22=i22;k23=i23;k24="
       "i24;k25=i25;k26=i26;k27=i27;k28=i28;k29=i29;k30=i30;k31=i31;k32=i32;k33=i33;k34=i34;k35="
       "i35;k36=i36;k37=i37;k38=i38;k39=i39;} | crs EPSG:4326",
       ""},
      {"a repeated property",
       "0,0;1,1;f0 | fields a:text b:int | features #0{a=sx;b=i2;} | crs EPSG:4326", ""},
      {"a repeated key in a property's object",
       "0,0;1,1;f0 | fields a:text/json | features #0{a=s{\"k\":[2]};} | crs EPSG:4326", ""},
      {"a repeated type in the properties of a feature without lines",
       "error: in: $.features[0].properties.a: duplicate key \"type\"", ""},
      {"a repeated type in a foreign member", "error: in: $.x: duplicate key \"type\"", ""},
      {"a repeated type in a point's coordinates",
       "error: in: $.features[0].geometry.coordinates: duplicate key \"type\"", ""},
      {"a repeated geometry", "error: in: $: duplicate key \"geometry\"", ""},
      {"a repeated crs", "0,0;1,1;f0 | fields | features #0{}", ""},
      {"points and polygons skipped",
       "0,0;1,1;f0 | fields | features #1{} | crs EPSG:4326 | skipped 1 Point, 1 Polygon, 1 "
       "MultiPoint",
       "error: in: $.features[0].geometry.type: Point is not a line (--strict takes lines only)"},
      {"a feature as the document",
       "0,0;1,1;f0 | fields p:int | features #0{p=i1;} | crs EPSG:4326", ""},
      {"a geometry as the document",
       "0,0;1,1;f0 0,0;1,1;f0 | fields | features #0{} | crs EPSG:4326", ""},
      {"collections 64 deep", "0,0;1,1;f0 | fields | features #0{} | crs EPSG:4326", ""},
      {"collections 65 deep",
       "error: in: "
       "$.geometries[0].geometries[0].geometries[0].geometries[0].geometries[0].geometries[0]."
       "geometries[0].geometries[0].geometries[0].geometries[0].geometries[0].geometries[0]."
       "geometries[0].geometries[0].geometries[0].geometries[0].geometries[0].geometries[0]."
       "geometries[0].geometries[0].geometries[0].geometries[0].geometries[0].geometries[0]."
       "geometries[0].geometries[0].geometries[0].geometries[0].geometries[0].geometries[0]."
       "geometries[0].geometries[0].geometries[0].geometries[0].geometries[0].geometries[0]."
       "geometries[0].geometries[0].geometries[0].geometries[0].geometries[0].geometries[0]."
       "geometries[0].geometries[0].geometries[0].geometries[0].geometries[0].geometries[0]."
       "geometries[0].geometries[0].geometries[0].geometries[0].geometries[0].geometries[0]."
       "geometries[0].geometries[0].geometries[0].geometries[0].geometries[0].geometries[0]."
       "geometries[0].geometries[0].geometries[0].geometries[0]: geometry collections nested too "
       "deeply",
       ""},
      {"nesting up to the limit", " | fields | features | crs EPSG:4326", ""},
      {"nesting past the limit",
       "error: in:1:281: arrays and objects nested too deeply (more than 256)", ""},
      {"a named crs", "0,0;1,1;f0 | fields | features #0{} | crs EPSG:25832", ""},
      {"a crs without a code", "0,0;1,1;f0 | fields | features #0{}", ""},
      {"a byte order mark", "0,0;1,1;f0 | fields | features #0{} | crs EPSG:4326", ""},
      {"blanks around", "0,0;1,1;f0 | fields | features #0{} | crs EPSG:4326", ""},
      {"an integer past 64 bits in a property",
       "0,0;1,1;f0 | fields a:real | features #0{a=r1.2345678901234568e+29;} | crs EPSG:4326", ""},
      {"an integer past 64 bits as a coordinate",
       "0,0;1,-9.2233720368547758e+18;f0 | fields | features #0{} | crs EPSG:4326", ""},
      {"a number past the doubles", "error: in:1:46: coordinate 1e400 is not a finite number", ""},
      {"a string as a coordinate", "error: in: $.coordinates[1][1]: expected a number", ""},
      {"one number as a position",
       "error: in: $.coordinates[1]: expected a position [x, y] or [x, y, z]", ""},
      {"a fourth element that is no number", "error: in: $.coordinates[1][3]: expected a number",
       ""},
      {"coordinates not an array", "error: in: $.coordinates: expected an array", ""},
      {"a multiline of numbers", "error: in: $.coordinates[0]: expected an array of positions", ""},
      {"an unknown type",
       "error: in: $.type: unsupported geometry type 'Curve': only LineString, MultiLineString and "
       "GeometryCollection",
       ""},
      {"a feature without a geometry", "error: in: $.features[0]: missing \"geometry\"", ""},
      {"features not an array", "error: in: $.features: expected an array of features", ""},
      {"a feature that is no feature", "error: in: $.features[0].type: expected \"Feature\"", ""},
      {"no type", "error: in: $: missing \"type\"", ""},
      {"a document that is no object", "error: in: $: expected an object", ""},
      {"a second document",
       "error: in:1:50: invalid JSON: parse error at line 1, column 50: syntax error while parsing "
       "value - unexpected '{'; expected end of input",
       ""},
      {"a trailing comma",
       "error: in:1:49: invalid JSON: parse error at line 1, column 49: syntax error while parsing "
       "value - unexpected ']'; expected '[', '{', or a literal",
       ""},
      {"a lone surrogate",
       "error: in:1:84: invalid JSON: parse error at line 1, column 84: syntax error while parsing "
       "value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last "
       "read: '\"\\x5cud800\"'",
       ""},
      {"a control byte in a string",
       "error: in:1:78: invalid JSON: parse error at line 1, column 78: syntax error while parsing "
       "value - invalid string: control character U+0009 (HT) must be escaped to \\u0009 or \\t; "
       "last read: '\"<U+0009>'",
       ""},
      {"bytes that are not UTF-8",
       "error: in:1:78: invalid JSON: parse error at line 1, column 78: syntax error while parsing "
       "value - invalid string: ill-formed UTF-8 byte; last read: '\"\\xff'",
       ""},
      {"a surrogate in UTF-8",
       "error: in:1:79: invalid JSON: parse error at line 1, column 79: syntax error while parsing "
       "value - invalid string: ill-formed UTF-8 byte; last read: '\"\\xed\\xa0'",
       ""},
      {"an overlong NUL",
       "error: in:1:78: invalid JSON: parse error at line 1, column 78: syntax error while parsing "
       "value - invalid string: ill-formed UTF-8 byte; last read: '\"\\xc0'",
       ""},
      {"past the last code point",
       "error: in:1:79: invalid JSON: parse error at line 1, column 79: syntax error while parsing "
       "value - invalid string: ill-formed UTF-8 byte; last read: '\"\\xf4\\x90'",
       ""},
      {"a form feed between tokens",
       "error: in:1:1: invalid JSON: parse error at line 1, column 1: syntax error while parsing "
       "value - invalid literal; last read: '<U+000C>'",
       ""},
      {"a NUL byte", "error: in:1:50: a NUL byte, which JSON text never holds", ""},
      {"nothing",
       "error: in:1:1: invalid JSON: parse error at line 1, column 1: syntax error while parsing "
       "value - unexpected end of input; expected '[', '{', or a literal",
       ""},
      {"an unterminated document",
       "error: in:1:42: invalid JSON: parse error at line 1, column 42: syntax error while parsing "
       "array - unexpected end of input; expected ']'",
       ""},
  };
  // Fatal, because the loop below uses one index for both tables and would read past the shorter
  // one.
  ASSERT_EQ(std::size(pinned), std::size(documents));
  for (std::size_t i = 0; i < std::size(documents); ++i) {
    const Document& d = documents[i];
    // Catches a row inserted or moved in only one table. Without it, each later document would be
    // compared with its neighbour's outcome, and the failures would not point at the cause.
    ASSERT_STREQ(pinned[i].name, d.name);
    for (const bool strict : {false, true}) {
      // The dereference looks at the first character, so an empty `strict` is false here and falls
      // back to `outcome`.
      const std::string expected =
          strict && *pinned[i].strict ? pinned[i].strict : pinned[i].outcome;
      EXPECT_EQ(Summary(d.text, strict), expected) << d.name << " strict " << strict;
      // The WebAssembly build's parser, to the last bit.
      bool taken = false;
      // `taken` is filled through the reference while this comparison is evaluated, so the check
      // on it has to come afterwards.
      EXPECT_EQ(WithSimdjson(d.text, strict, taken), WithoutSimdjson(d.text, strict))
          << d.name << strict;
      // Strict mode refuses what is skipped, so the whole read decides those.
      if (io::geojson::detail::HasFastGeoJsonReader() &&
          (!strict || d.text.find("Point") == std::string::npos)) {
        // Skipped for a strict read of a text that mentions Point, which also matches MultiPoint,
        // because `taken` in the table describes the lenient read. Without simdjson the flag has
        // no pinned meaning either.
        EXPECT_EQ(taken, d.taken) << d.name << " strict " << strict;
      }
    }
  }
}

// Random documents of every kind of value, some of them broken by a byte.
class RandomDocument {
 public:
  // `repeatKeys`: now and then a property twice, which a piece leaves to the
  // document read whole.
  RandomDocument(unsigned seed, bool repeatKeys) : random_(seed), repeatKeys_(repeatKeys) {}

  // Zero to seven features, so empty collections occur too.
  std::string collection() {
    std::vector<std::string> features(pick(8));
    for (std::string& f : features) f = feature();
    return Collection(features);
  }
  std::string feature() {
    const std::size_t kind = pick(10);
    // One feature in ten has a null geometry, one in ten a point or polygon, and the rest
    // something that can hold lines. `this->` is required: inside its own initializer the name
    // geometry already means the local string, not the method.
    const std::string geometry = kind == 0 ? "null" : kind == 1 ? point() : this->geometry(0);
    return Feature(geometry, pick(6) == 0 ? "null" : properties());
  }
  // One byte deleted, doubled or replaced, or none.
  std::string broken(std::string text) {
    // pick(0) would wrap n - 1 around to the largest value and yield an index outside the text.
    if (text.empty()) return text;
    const std::size_t at = pick(text.size());
    // Draws 3 and 4 fall to the default, so two texts in five stay intact and the valid path is
    // exercised along with the errors.
    switch (pick(5)) {
      case 0:
        return text.erase(at, 1);
      case 1:
        return text.insert(at, 1, text[at]);
      case 2:
        // The literal holds 15 characters, so the draw never reaches its terminating NUL. They are
        // characters that matter to JSON's syntax, which makes near misses likely: a lost quote, a
        // number cut in two, a bracket of the wrong kind. The byte may also be replaced by itself.
        text[at] = "{}[],:\"0-.eE \\x"[pick(15)];
        return text;
      default:
        return text;
    }
  }

 private:
  // A number from 0 to n - 1, so n must be at least 1. The standard leaves the distribution's
  // algorithm open, so one seed can give different documents with different standard libraries.
  // Tests here may compare readers on them but not pin their text.
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }

  std::string number() {
    // Values on either side of the limits where a type changes: 2147483647 still fits 32 bits and
    // -2147483649 does not, 9223372036854775807 fits a signed 64-bit integer and
    // 9223372036854775808 does not. Beside them stand both spellings of negative zero and 1e-400,
    // which underflows to zero.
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
    // A third of the numbers are small integers from -1000 to 999. The rest come from the list, so
    // its edge cases turn up often.
    if (pick(3) == 0) return std::to_string(static_cast<int>(pick(2000)) - 1000);
    return kNumbers[pick(std::size(kNumbers))];
  }
  std::string position() {
    // Three positions in four have two elements and the others two, three or four, so lines with
    // Z, without it and with an extra element get mixed in one document.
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
    // Zero to four positions. With none or one there is no segment, which brings in features that
    // have a line geometry but no row in the table.
    const std::size_t count = pick(5);
    for (std::size_t i = 0; i < count; ++i) {
      p += i ? "," : "";
      p += position();
    }
    return p + "]";
  }
  std::string point() {
    // A polygon here is one ring of random positions, mostly neither closed nor long enough. That
    // is fine, as a lenient read skips such a geometry by its type, just as the pinned point with
    // "anything" for coordinates is skipped.
    return pick(2) ? R"({"type":"Point","coordinates":)" + position() + "}"
                   : R"({"type":"Polygon","coordinates":[)" + positions() + "]}";
  }
  std::string geometry(int depth) {
    // Case 3, the only one that calls itself, can be drawn at depths 0 and 1 only, which ends the
    // recursion. Cases 1 and 2 share the default, so plain lines are the most frequent.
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
          // Two members in three are geometries that may hold lines, the others points or
          // polygons, so a collection can contribute segments and skipped shapes at the same time.
          parts += (pick(3) ? geometry(depth + 1) : point());
        }
        return R"({"type":"GeometryCollection","geometries":)" + parts + "]}";
      }
      default:
        // The coordinates stand before the type, so a reader cannot rely on knowing the type when
        // it reaches them. The bbox is a member it has to pass over.
        return R"({"coordinates":)" + positions() + R"(,"type":"LineString","bbox":[0,0,1,1]})";
    }
  }
  std::string value(int depth) {
    // Arrays and objects are cases 7 and 8, drawn only at depths 0 and 1, so a value nests at most
    // two levels. Numbers have two cases and come up twice as often as the other kinds.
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
        // Text that looks like a number, which must stay text. It meets real numbers under the
        // same property name in other features and so exercises the widening of field types.
        return "\"" + std::to_string(pick(100)) + "\"";
      case 7:
        // The two calls may be evaluated in either order, which is one more reason why a seed does
        // not fix the text across compilers.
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
      // A name drawn again is passed over, so there may be fewer properties than `count`. With
      // repeatKeys_ one such name in eight is written all the same, giving a repeated key.
      if (used[name] && (!repeatKeys_ || pick(8) != 0)) continue;
      used[name] = true;
      // The comma depends on what has been written, not on i, because earlier rounds may have been
      // passed over. A size of 1 means that only the opening brace is there.
      p += p.size() > 1 ? ",\"" : "\"";
      p += std::string(kNames[name]) + "\":" + value(0);
    }
    return p + "}";
  }

  // Every draw advances this one generator, so a document depends on all draws before it. Adding
  // or removing a draw anywhere changes all later documents and may move the shares that the tests
  // require.
  std::mt19937 random_;
  bool repeatKeys_;
};

// Each text is read in both modes by three routes: nlohmann's parser, the reader with simdjson,
// and the collection reader in pieces. The first is the reference for the other two, error
// messages included.
TEST(GeoJson, RandomDocumentsReadTheSameWithEitherParser) {
  // A fixed seed makes a failure repeat on the same build, and the text printed with it can be
  // copied into the pinned documents.
  RandomDocument random(20270102, true);
  std::size_t taken = 0, documents = 0;
  std::size_t cut = 0;
  for (int i = 0; i < 1500; ++i) {
    const std::string text = random.broken(random.collection());
    for (const bool strict : {false, true}) {
      bool fast = false;
      const std::string expected = WithoutSimdjson(text, strict);
      ASSERT_EQ(WithSimdjson(text, strict, fast), expected) << text;
      // 50 bytes is the length of the shortest unbroken feature drawn here, one with empty
      // properties and a null geometry, so even small collections offer places to cut.
      const std::string pieces = InPieces(text, strict, 50);
      // Declining to cut is allowed, since the caller then reads the collection whole. Only a
      // result that was actually produced has to match.
      if (pieces != "not cut") {
        ASSERT_EQ(pieces, expected) << text;
        ++cut;
      }
      taken += fast;
      ++documents;
    }
  }
  // simdjson and the pieces must read most of them, or this compares
  // nlohmann's parser with itself.
  if (io::geojson::detail::HasFastGeoJsonReader()) {
    // `documents` counts each text once per mode and ends at 3000, so more than 750 reads must
    // have been taken by simdjson and more than 375 put together from pieces.
    EXPECT_GT(taken, documents / 4);
    EXPECT_GT(cut, documents / 8);
  }
}

// A collection cut between features reads as it does whole; where a cut
// could fall elsewhere, or more than features is cut out, it is read whole.
TEST(GeoJson, CollectionsInPiecesReadAsWhole) {
  // The two features differ on purpose: f has a property and no Z, g has Z at one end and no
  // property. A piece holding only one of them knows nothing of the other's field or Z, so the
  // joining step has to bring the pieces' tables into line.
  const std::string f = Feature(Line(), R"({"a":1})"), g = Feature(Line("[[1,1,1],[2,2]]"));
  // Twenty features with blanks around every token, followed by one without properties or lines,
  // so that the last piece may have nothing to add to the table.
  const std::string gdal = "{\n\"type\": \"FeatureCollection\",\n\"features\": [\n" +
                           Repeated(R"({ "type": "Feature", "properties": { "b": 2.5 }, )"
                                    R"("geometry": { "type": "LineString", "coordinates": )"
                                    R"([ [ 0.0, 0.0 ], [ 1.0, 1.0 ] ] } },)"
                                    "\n",
                                    20) +
                           "{ \"type\": \"Feature\", \"geometry\": null }\n]\n}\n";
  // kCut: must be read in pieces. kWhole: must be declined. kEither: the reader may decline, but
  // if it cuts, the result must be right. The last is for text inside a feature that looks like
  // the start of another one, where the outcome depends on where the piece size falls.
  enum Cut { kCut, kWhole, kEither };
  struct CutCase {
    const char* name;
    std::string text;
    Cut cut;
  };
  // The declined rows are those where reading the features alone would miss something: a member
  // after the array, a second features array, another type of document, or an error whose message
  // only the read of the whole text gives.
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
    // The reference is nlohmann's parser on the whole text, so it does not share the code for
    // cutting and joining that is tested here.
    const std::string expected = WithoutSimdjson(c.text, false);
    // f alone is 100 bytes long, so neither size has room for it, and the cuts have to move to the
    // next place between two features.
    for (const std::size_t pieceBytes : {std::size_t{20}, std::size_t{60}}) {
      const std::string got = InPieces(c.text, false, pieceBytes);
      // Without simdjson every row must be declined, whatever its `cut` says. For kEither the
      // middle condition has already seen "not cut", so a declined row passes and a cut one goes
      // on to the comparison below.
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

// A sequence read in pieces is what it reads as whole, and what its
// collection reads as, messages and their features[N] counted over the whole
// text included.
TEST(GeoJson, SequencesInPiecesReadAsOneCollection) {
  // No repeated properties here, so the unbroken rows are not kept from the simdjson route on that
  // account.
  RandomDocument random(7, false);
  // Builds `count` random features, each between `before` and `after`, so the same code yields
  // sequences by line, by record separator or by blank. All rows draw from the one generator, so
  // no two of them share their features by design.
  const auto records = [&](std::size_t count, const std::string& before, const std::string& after,
                           bool brokenOne) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
      std::string f = random.feature();
      // The damaged record is number 200 of 300, far enough in that pieces before and after it are
      // good and the error's place has to be counted across them. Each of the two calls leaves the
      // text alone two times in five, so the record can also come out unbroken.
      if (brokenOne && i == count * 2 / 3) f = random.broken(random.broken(f));
      text += before + f + after;
    }
    return text;
  };
  // A feature with line breaks between its tokens, so that the end of a line is not always the end
  // of a record.
  const std::string pretty =
      Feature("{\n  \"type\": \"LineString\",\n  \"coordinates\": [[0,0],[1,1]]\n}");
  // Several rows set traps for a cutter that trusts line breaks. In one, a line inside a feature
  // begins with {"a":1}, in another a string contains a line break followed by a brace. Cutting
  // before either would split a feature or hide the error. At 50 bytes or more a feature, the
  // unbroken rows of 300 take over 15,000 bytes and so span many pieces of either size.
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
    // A piece size larger than the text leaves nothing to cut, so this is the sequence read in one
    // go and serves as the reference for the smaller sizes.
    const std::string whole = Outcome([&] {
      return io::geojson::detail::ReadGeoJsonSequence(s.text, "in", {}, s.text.size() + 1);
    });
    // Its collection's table, and its messages but for places in the text,
    // which are the sequence's own.
    const std::string collection =
        WithoutSimdjson(io::geojson::detail::CollectionOfSequence(s.text), false);
    // The prefix is 10 characters long, so character 10 is a digit for a place such as "error:
    // in:3:19:" and a blank for a path such as "error: in: $.features[1]". Places differ between
    // the two texts and are not compared, whereas paths count features and must agree.
    if (collection.rfind("error: in:", 0) != 0 || !std::isdigit(collection[10])) {
      EXPECT_EQ(whole, collection) << s.name;
    }
    // 64 bytes is hardly more than the shortest feature and forces a cut at nearly every chance,
    // while 700 lets several short features share a piece.
    for (const std::size_t pieceBytes : {std::size_t{64}, std::size_t{700}}) {
      EXPECT_EQ(Outcome([&] {
                  return io::geojson::detail::ReadGeoJsonSequence(s.text, "in", {}, pieceBytes);
                }),
                whole)
          << s.name << ", pieces of " << pieceBytes;
    }
  }
}

// A sequence is read as its lines or records are, not as the collection it
// is read through: a byte order mark is skipped, a place is the sequence's
// own line and column, and a record separator inside a string is the control
// byte it is, as in a document.
TEST(GeoJson, SequencesSayTheirOwnPlaces) {
  // 95 bytes long and ending without a line break, so each case decides for itself how its records
  // are separated.
  const std::string line = Feature(Line());
  struct SequenceCase {
    const char* name;
    std::string text;
    std::string outcome;  // as Summary gives it
  };
  // The columns can be checked by hand. In {"type":"Feature" x} the x is character 19, and it
  // stays 19 after the three bytes of a byte order mark. A record separator at the start of a
  // record does count: in the row with one inside a string it is column 1, the feature starts at
  // 2, and the control byte is column 40. In the nested row 22 characters and 256 brackets lead to
  // column 278.
  const SequenceCase cases[] = {
      {"a byte order mark", "\xEF\xBB\xBF" + line + "\n" + line + "\n",
       "0,0;1,1;f0 0,0;1,1;f1 | fields | features #0{} #1{} | crs EPSG:4326"},
      {"an error on the first line",
       R"({"type":"Feature" x})"
       "\n",
       "error: in:1:19: invalid JSON: parse error at line 1, column 19: syntax error while "
       "parsing object - invalid literal; last read: '\"Feature\" x'; expected '}'"},
      {"an error on a later line",
       line + "\n" + line + "\n" +
           R"({"type":"Feature",])"
           "\n",
       "error: in:3:19: invalid JSON: parse error at line 3, column 19: syntax error while "
       "parsing object key - unexpected ']'; expected string literal"},
      {"after a byte order mark, counted from after it",
       "\xEF\xBB\xBF"
       R"({"type":"Feature" x})",
       "error: in:1:19: invalid JSON: parse error at line 1, column 19: syntax error while "
       "parsing object - invalid literal; last read: '\"Feature\" x'; expected '}'"},
      {"records", "\x1e" + line + "\n\x1e" + line + "\n",
       "0,0;1,1;f0 0,0;1,1;f1 | fields | features #0{} #1{} | crs EPSG:4326"},
      {"a record separator inside a string",
       "\x1e" + line + "\n\x1e" + Feature(Line(), "{\"a\":\"x\x1ey\"}") + "\n",
       "error: in:2:40: invalid JSON: parse error at line 2, column 40: syntax error while "
       "parsing value - invalid string: control character U+001E (RS) must be escaped to "
       "\\u001E; last read: '\"x<U+001E>'"},
      {"a NUL byte", line + "\n" + line.substr(0, 5) + std::string(1, '\0') + "\n",
       "error: in:2:6: a NUL byte, which JSON text never holds"},
      {"nested too deeply",
       line + "\n" + R"({"type":"Feature","x":)" + std::string(300, '[') + std::string(300, ']') +
           "}\n",
       "error: in:2:278: arrays and objects nested too deeply (more than 256)"},
      {"a number past the doubles", line + "\n" + Feature(Line("[[0,0],[1,1e999]]")) + "\n",
       "error: in:2:91: coordinate 1e999 is not a finite number"},
      {"a rule that does not hold names the feature", line + "\n" + Feature(Line("[[0,0],[1]]")),
       "error: in: $.features[1].geometry.coordinates[1]: expected a position [x, y] or [x, y, z]"},
  };
  for (const SequenceCase& c : cases) {
    // A size of 0 must work as well, without an endless loop or an empty result. Both sizes are
    // smaller than one feature, so nearly every record may become a piece of its own, and the line
    // numbers in the messages must still be those of the whole sequence.
    for (const std::size_t pieceBytes : {std::size_t{0}, std::size_t{40}}) {
      EXPECT_EQ(SummaryOf([&] {
                  return io::geojson::detail::ReadGeoJsonSequence(c.text, "in", {}, pieceBytes);
                }),
                c.outcome)
          << c.name << ", pieces of " << pieceBytes;
    }
  }
}

// Features that each bring a property of their own: the table's memory grows
// with the values, not with fields times features, in a collection read
// whole or in pieces and in a sequence alike.
TEST(GeoJson, ManyDistinctPropertiesTakeMemoryForTheirValuesOnly) {
  // Large enough to separate the two kinds of growth: the limit checked below is 4 MiB, about 419
  // bytes for each feature, a thousandth of what full rows would need.
  constexpr std::size_t kFeatures = 10000;
  // Only `collection` gets this opening text; `sequence` starts out empty.
  std::string collection = R"({"type":"FeatureCollection","features":[)", sequence;
  for (std::size_t i = 0; i < kFeatures; ++i) {
    // Feature i has the single property key<i> with the value i, and a line at x = i. Name, value
    // and row can thus all be checked from the index alone.
    const std::string feature = R"({"type":"Feature","properties":{"key)" + std::to_string(i) +
                                "\":" + std::to_string(i) +
                                R"(},"geometry":{"type":"LineString","coordinates":[[)" +
                                std::to_string(i) + ",0],[" + std::to_string(i) + ",1]]}}";
    collection += (i ? "," : "") + feature;
    sequence += feature + "\n";
  }
  collection += "]}";
  struct ReadCase {
    const char* name;
    // std::function gives the three lambdas one type, so that they fit into an array. They refer
    // to the two texts by reference, which is fine as long as they run inside this test.
    std::function<io::ReadResult()> read;
  };
  const ReadCase cases[] = {
      {"collection", [&] { return io::geojson::ReadGeoJsonSegments(collection, "in"); }},
      {"collection in pieces",
       [&] {
         io::ReadResult result;
         // Without simdjson (the WebAssembly build) a collection is read whole.
         EXPECT_EQ(
             io::geojson::detail::ReadGeoJsonCollectionInPieces(collection, {}, 100000, result),
             io::geojson::detail::HasFastGeoJsonReader());
         // When the collection was declined, `result` was never filled, so the whole read takes
         // its place and the checks below hold for both builds. The texts come to about 1.15 MB,
         // so pieces of 100,000 bytes mean around a dozen of them.
         return io::geojson::detail::HasFastGeoJsonReader()
                    ? std::move(result)
                    : io::geojson::ReadGeoJsonSegments(collection, "in");
       }},
      {"sequence in pieces",
       [&] { return io::geojson::detail::ReadGeoJsonSequence(sequence, "in", {}, 100000); }},
  };
  for (const ReadCase& c : cases) {
    // Adds the case's name to every failure below, including those from the inner loop.
    SCOPED_TRACE(c.name);
    const io::ReadResult result = c.read();
    const io::SegmentTable& table = result.table;
    // Fatal, because the checks below index fields and rows up to kFeatures - 1. An equal count
    // also shows that joining the pieces neither lost a field nor added one twice.
    ASSERT_EQ(table.fields.size(), kFeatures);
    ASSERT_EQ(table.values.size(), kFeatures);
    // A dense row per feature would be 10,000 values of 40 bytes each: 4 GB.
    EXPECT_LT(table.valueBytes(), std::size_t{4} << 20);
    // The first two rows, one in the middle and the last: enough to notice fields numbered anew in
    // each piece, since later pieces would then be off.
    for (const std::size_t f : {std::size_t{0}, std::size_t{1}, kFeatures / 2, kFeatures - 1}) {
      // Fields stand in the order in which they first appear in the text, so field f belongs to
      // feature f, also when the features come from different pieces.
      EXPECT_EQ(table.fields[f].name, "key" + std::to_string(f));
      // The comparison includes the stored alternative, so the number must have stayed an integer:
      // a real of the same value would fail.
      EXPECT_EQ(table.value(f, f), FieldValue{static_cast<std::int64_t>(f)});
      // A feature has no value for its neighbour's field, and asking for it gives the empty value.
      // The remainder brings the last feature, 9999, round to field 0 instead of asking for field
      // 10000, which does not exist.
      EXPECT_EQ(table.value(f, (f + 1) % kFeatures), FieldValue{}) << "feature " << f;
    }
  }
}

}  // namespace
