// The readers that split their input against the same readers in one piece:
// random inputs of every kind the readers take, with errors anywhere, read
// whole on one thread and in many pieces on several, must give the same
// table bit for bit, or the same message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "geometry/parallel.h"
#include "io/pieces/pieces.h"
#include "io/text/text.h"
#include "io/wkt/wkt.h"

namespace {

using io::pieces::Splitting;

using Reader = io::ReadResult (*)(std::string_view, const std::string&, const io::ReadOptions&,
                                  const Splitting&);

template <typename T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Every part of a result, or the message, with what differs named.
std::string Differences(const io::ReadResult& a, const io::ReadResult& b) {
  const io::SegmentTable& x = a.table;
  const io::SegmentTable& y = b.table;
  std::string differ;
  const auto check = [&](bool same, const char* what) {
    if (!same) differ += std::string(differ.empty() ? "" : ", ") + what;
  };
  check(SameBits(x.segments, y.segments), "segments");
  check(x.hasZ == y.hasZ && SameBits(x.z, y.z), "z");
  check(x.hasM == y.hasM && SameBits(x.m, y.m), "m");
  check(x.feature == y.feature, "feature");
  check(x.featureIds == y.featureIds, "featureIds");
  check(x.values == y.values, "values");
  check(x.fields.size() == y.fields.size() && x.crsWkt == y.crsWkt && x.layer == y.layer, "fields");
  check(a.skipped.counts == b.skipped.counts, "skipped");
  check(a.warnings == b.warnings, "warnings");
  return differ;
}

struct Read {
  io::ReadResult result;
  std::string error;
};

Read ReadWith(Reader reader, const std::string& text, bool strict, const Splitting& splitting) {
  Read read;
  try {
    read.result = reader(text, "in", io::ReadOptions{strict}, splitting);
  } catch (const io::InputError& error) {
    read.error = error.what();
  }
  return read;
}

// Reads `text` whole and in pieces of every few sizes; returns whether any
// read failed, for the caller to see that errors were reached.
bool ExpectSameInPieces(Reader reader, const std::string& text, bool strict,
                        const std::string& name) {
  const Read whole = ReadWith(reader, text, strict, {1, 1});
  for (const Splitting splitting :
       {Splitting{4, 2}, Splitting{4, 7}, Splitting{1, 13}, Splitting{8, 64}, Splitting{3, 1000}}) {
    const Read split = ReadWith(reader, text, strict, splitting);
    const std::string label =
        name + " in " + std::to_string(splitting.pieces) + " pieces:\n" + text;
    EXPECT_EQ(split.error, whole.error) << label;
    if (whole.error.empty() && split.error.empty()) {
      EXPECT_EQ(Differences(split.result, whole.result), "") << label;
    }
  }
  return !whole.error.empty();
}

std::string Number(std::mt19937& random) {
  static const char* const kOdd[] = {"+1.5", "-0", "1e3", ".5", "7.", "0x10", "nan", "inf", "1,5"};
  if (random() % 40 == 0) return kOdd[random() % std::size(kOdd)];
  return std::to_string(static_cast<int>(random() % 9)) + (random() % 2 ? ".5" : "");
}

const char* LineEnd(std::mt19937& random, bool crlf) {
  return crlf ? "\r\n" : (random() % 30 == 0 ? " # note\n" : "\n");
}

// Text of "x0 y0 x1 y1" rows with every separator, quotes, comments, blank
// and empty rows, a header, a byte order mark and CRLF, now and then a row
// that is wrong.
std::string RandomTextRows(std::mt19937& random) {
  const bool crlf = random() % 4 == 0;
  std::string text = random() % 5 == 0 ? "\xEF\xBB\xBF" : "";
  if (random() % 4 == 0) text += std::string("# made by hand") + LineEnd(random, crlf);
  if (random() % 3 == 0) text += std::string("x0,y0,x1,y1") + LineEnd(random, crlf);
  static const char* const kSeparators[] = {" ", ",", ";", "\t", " , ", ";  "};
  const std::size_t rows = random() % 60;
  for (std::size_t row = 0; row < rows; ++row) {
    switch (random() % 12) {
      case 0:
        text += "";  // blank
        break;
      case 1:
        text += random() % 2 ? ",,," : "# only a comment";
        break;
      case 2:
        text += random() % 2 ? "1 2 3" : "1,,2,3";
        break;
      case 3:
        text += random() % 2 ? "\"1\" 2 \"3\" 4" : "\"1 2 3 4";
        break;
      default: {
        const char* separator = kSeparators[random() % std::size(kSeparators)];
        for (int i = 0; i < 4; ++i) text += (i ? separator : "") + Number(random);
      }
    }
    text += LineEnd(random, crlf);
  }
  return text;
}

// The tool's CSV, polyline,point,x,y and Z and M when the header has them:
// polylines of one vertex or many, empty Z and M, and now and then a polyline
// or point out of order or a bad value, also on a polyline's first row.
std::string RandomVertexRows(std::mt19937& random) {
  const bool crlf = random() % 4 == 0;
  const bool z = random() % 2, m = random() % 2;
  std::string text =
      std::string("polyline,point,x,y") + (z ? ",z" : "") + (m ? ",m" : "") + LineEnd(random, crlf);
  int polyline = static_cast<int>(random() % 3);
  const int polylines = static_cast<int>(random() % 30);
  for (int p = 0; p < polylines; ++p) {
    const int points = static_cast<int>(random() % 5) + 1;
    for (int point = 0; point < points; ++point) {
      int shownPolyline = polyline, shownPoint = point;
      std::string x = Number(random);
      if (random() % 150 == 0) shownPolyline -= 1 + static_cast<int>(random() % 2);
      if (random() % 150 == 0) shownPoint = point == 0 ? 0 : point + 1;
      if (random() % 150 == 0) x = "x";
      if (point == 0 && random() % 100 == 0) shownPoint = 1;  // a polyline begun twice
      text += std::to_string(shownPolyline) + "," + std::to_string(shownPoint) + "," + x + "," +
              Number(random);
      if (z) text += "," + (random() % 4 ? Number(random) : "");
      if (m) text += "," + (random() % 4 ? Number(random) : "");
      if (random() % 200 == 0) text += ",9";
      text += LineEnd(random, crlf);
      if (random() % 25 == 0) text += LineEnd(random, crlf);
    }
    // Now and then the same polyline again from point 0.
    polyline += random() % 40 == 0 ? 0 : 1 + static_cast<int>(random() % 3);
  }
  return text;
}

std::string Coordinates(std::mt19937& random, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? " " : "") + Number(random);
  return text;
}

std::string RandomLineString(std::mt19937& random, int depth);

std::string RandomGeometry(std::mt19937& random, int depth) {
  const std::size_t kind = random() % 10;
  const char* newline = random() % 3 ? " " : "\n  ";
  if (kind < 5) return RandomLineString(random, depth);
  if (kind == 5) {
    std::string text = "MULTILINESTRING (";
    const int parts = static_cast<int>(random() % 3) + 1;
    for (int i = 0; i < parts; ++i) {
      text += std::string(i ? "," : "") + newline + RandomLineString(random, depth).substr(10);
    }
    return text + ")";
  }
  if (kind == 6 && depth < 3) {
    std::string text = "GEOMETRYCOLLECTION (";
    const int parts = static_cast<int>(random() % 3) + 1;
    for (int i = 0; i < parts; ++i) {
      text += std::string(i ? "," : "") + newline + RandomGeometry(random, depth + 1);
    }
    return text + ")";
  }
  if (kind == 7) return "POINT (" + Coordinates(random, 2) + ")";
  // A polygon's body may hold EMPTY after ')' on a line of its own, where a
  // piece can seem to start.
  if (kind == 8) return "POLYGON ((0 0, 1 0, 1 1, 0 0)\nEMPTY)";
  return random() % 2 ? "LINESTRING EMPTY" : "POLYGON EMPTY";
}

std::string RandomLineString(std::mt19937& random, int /*depth*/) {
  static const char* const kTags[] = {"", " Z", " M", " ZM", "Z", ""};
  static const int kCounts[] = {2, 3, 3, 4, 3, 3};
  const std::size_t tag = random() % std::size(kTags);
  std::string text = std::string("LINESTRING") + kTags[tag] + " (";
  const int vertices = static_cast<int>(random() % 4) + 1;
  for (int i = 0; i < vertices; ++i) {
    int count = kCounts[tag];
    if (random() % 200 == 0) ++count;
    text += (i ? (random() % 8 ? ", " : ",\n") : "") + Coordinates(random, count);
  }
  return text + ")";
}

// WKT and EWKT geometries of every kind, split over lines or many on one,
// with SRIDs and ';' between them, now and then a token that is wrong.
std::string RandomWkt(std::mt19937& random) {
  const bool crlf = random() % 4 == 0;
  std::string text = random() % 5 == 0 ? "\xEF\xBB\xBF" : "";
  const std::size_t geometries = random() % 40;
  for (std::size_t i = 0; i < geometries; ++i) {
    if (random() % 10 == 0) text += "SRID=4326;";
    std::string geometry = RandomGeometry(random, 0);
    if (random() % 120 == 0) geometry.insert(random() % geometry.size(), "?");
    if (random() % 200 == 0) geometry.pop_back();
    text += geometry;
    text += random() % 6 == 0 ? ";" : "";
    text += random() % 5 == 0 ? " " : LineEnd(random, crlf);
  }
  return text;
}

TEST(ReadInPieces, GivesWhatOnePieceGives) {
  struct Kind {
    const char* name;
    Reader reader;
    std::string (*make)(std::mt19937&);
  };
  const Kind kinds[] = {
      {"text rows", io::text::detail::ReadTextInPieces, RandomTextRows},
      {"vertex rows", io::text::detail::ReadTextInPieces, RandomVertexRows},
      {"WKT", io::wkt::detail::ReadWktInPieces, RandomWkt},
  };
  for (const Kind& kind : kinds) {
    std::mt19937 random(21);
    int failed = 0;
    constexpr int kInputs = 600;
    const std::size_t pieced = io::pieces::piecedParses;
    for (int i = 0; i < kInputs; ++i) {
      const std::string text = kind.make(random);
      failed += ExpectSameInPieces(kind.reader, text, i % 5 == 0, kind.name);
    }
    // Both the tables and the messages were compared, and most inputs were
    // read in several pieces.
    EXPECT_GT(failed, kInputs / 10) << kind.name;
    EXPECT_LT(failed, kInputs * 9 / 10) << kind.name;
    EXPECT_GT(io::pieces::piecedParses - pieced, std::size_t{kInputs}) << kind.name;
  }
}

// WKT read a chunk at a time (the partitioned join's reading) gives, chunks
// put together, the table and the messages of one read, and says how far it
// has read after each chunk.
TEST(ReadInPieces, WktInChunksGivesWhatOneReadGives) {
  std::mt19937 random(33);
  int failed = 0, chunked = 0;
  constexpr int kInputs = 400;
  for (int i = 0; i < kInputs; ++i) {
    const std::string text = RandomWkt(random);
    const Read whole = ReadWith(io::wkt::detail::ReadWktInPieces, text, false, {1, 1});
    failed += !whole.error.empty();
    for (const std::size_t chunkBytes : {std::size_t{1}, std::size_t{40}, std::size_t{1} << 20}) {
      std::vector<io::ReadResult> chunks;
      std::vector<std::size_t> ends;
      std::string error;
      try {
        io::wkt::ReadWktInChunks(text, "in", {}, chunkBytes,
                                 [&](io::ReadResult&& chunk, std::size_t end) {
                                   chunks.push_back(std::move(chunk));
                                   ends.push_back(end);
                                 });
      } catch (const io::InputError& e) {
        error = e.what();
      }
      const std::string label = std::to_string(chunkBytes) + "-byte chunks:\n" + text;
      EXPECT_EQ(error, whole.error) << label;
      if (!error.empty() || !whole.error.empty()) continue;
      chunked += chunks.size() > 1;
      EXPECT_TRUE(std::is_sorted(ends.begin(), ends.end())) << label;
      EXPECT_EQ(ends.back(), text.size()) << label;
      io::ReadResult together;
      const std::vector<std::int64_t> shifts(chunks.size(), 0);
      io::pieces::AppendPieces(together, chunks, shifts, 1);
      EXPECT_EQ(Differences(together, whole.result), "") << label;
    }
  }
  EXPECT_GT(failed, kInputs / 20);
  EXPECT_GT(chunked, (kInputs - failed) / 2);
}

// An input past the size that splits by default reads as on one thread.
TEST(ReadInPieces, ALargeInputSplitsByDefault) {
  std::string wkt, csv = "polyline,point,x,y,z\n";
  for (int i = 0; i < 70000; ++i) {
    const std::string a = std::to_string(i), b = std::to_string(i + 1);
    wkt += "LINESTRING Z (" + a + " 0 1, " + b + " 0 2)\n";
    csv += std::to_string(i / 3) + "," + std::to_string(i % 3) + "," + a + ",1,\n";
  }
  ASSERT_GT(wkt.size(), io::pieces::kLeastSplitBytes);
  ASSERT_GT(csv.size(), io::pieces::kLeastSplitBytes);
  // On any machine: the default split of a large input uses the threads.
  const geometry::ScopedThreads threads(4);
  const std::size_t pieced = io::pieces::piecedParses;
  EXPECT_EQ(Differences(io::wkt::ReadWktSegments(wkt, "in"),
                        io::wkt::detail::ReadWktInPieces(wkt, "in", {}, {1, 1})),
            "");
  EXPECT_EQ(Differences(io::text::ReadTextSegments(csv, "in"),
                        io::text::detail::ReadTextInPieces(csv, "in", {}, {1, 1})),
            "");
  // The default reads, not the one-piece ones, were split.
  EXPECT_EQ(io::pieces::piecedParses - pieced, 2u);
  // Lines where no piece may start, many in a row, are passed over once.
  const std::string blank(io::pieces::kLeastSplitBytes, '\n');
  for (const std::string& text :
       {blank + "LINESTRING (0 0, 1 1)\n" + blank, "POINT (0 0)" + blank + "POINT (1 1)"}) {
    EXPECT_EQ(Differences(io::wkt::ReadWktSegments(text, "in"),
                          io::wkt::detail::ReadWktInPieces(text, "in", {}, {1, 1})),
              "");
  }
  wkt += "LINESTRING (1 2 3 4 5)\n";
  EXPECT_EQ(ReadWith(io::wkt::detail::ReadWktInPieces, wkt, false, {}).error,
            "in:70001:21: more than 4 coordinates in a vertex, found '5'");
}

TEST(ReadInPieces, PiecesStartOnlyWhereTheReaderSays) {
  const std::string text = "a\nb\nc\nd\ne\nf\n";
  struct Case {
    const char* name;
    std::size_t from;
    std::size_t pieces;
    const char* startLetters;  // where a piece may start
    std::vector<std::size_t> expected;
  };
  const Case cases[] = {
      {"one piece", 0, 1, "abcdef", {0}},
      {"even shares", 0, 3, "abcdef", {0, 4, 8}},
      {"as many pieces as lines", 0, 6, "abcdef", {0, 2, 4, 6, 8, 10}},
      {"more pieces than lines", 0, 50, "abcdef", {0, 2, 4, 6, 8, 10}},
      {"the next line that may start one", 0, 3, "f", {0, 10}},
      {"no line may", 0, 4, "", {0}},
      {"from a later line", 4, 2, "abcdef", {4, 8}},
  };
  for (const Case& c : cases) {
    const auto starts = io::pieces::PieceStarts(
        text, c.from, text.size(), c.pieces,
        [&](std::size_t at) { return std::strchr(c.startLetters, text[at]); });
    EXPECT_EQ(starts, c.expected) << c.name;
  }
}

}  // namespace
