// The writers on many threads against the one-piece path: whatever the split,
// every format gives the same bytes, with and without attributes, Z and M.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "geometry/parallel.h"
#include "io/pieces/write_split.h"
#include "io/readers.h"
#include "io/table/attributes.h"
#include "io/table/end_values.h"
#include "io/writers.h"

namespace {

using io::Format;
using io::pieces::WriteSplit;

constexpr Format kFormats[] = {Format::kWkt,        Format::kCsv, Format::kGeoJson,
                               Format::kGeoJsonSeq, Format::kDxf, Format::kSvg};

struct Shape {
  const char* name;
  bool z = false;
  bool m = false;
  bool attributes = false;    // grouped by a field, the others kept, with provenance
  bool collect = false;       // one MultiLineString per group
  bool vertexValues = false;  // Z and M per vertex, and a first index, as the Python module has
};

// A joined drawing and what it points into.
struct Joined {
  io::SegmentTable table;
  geometry::JoinedLines lines;
  io::LineAttributes attributes;
  std::vector<double> vertexZ, vertexM;
  bool withAttributes = false;
  bool vertexValues = false;

  io::Drawing drawing() const {
    io::Drawing d{table, lines, withAttributes, withAttributes ? &attributes : nullptr};
    if (vertexValues) {
      d.firstIndex = 1000;
      d.vertexZ = vertexZ;
      d.vertexM = vertexM;
    }
    return d;
  }
};

// Segments on a small lattice, so that they join into chains, loops and
// junctions, with coordinates whose text takes every notation, and Z and M
// missing at some ends.
Joined RandomJoined(std::mt19937& random, const Shape& shape, std::size_t segments) {
  const double values[] = {0, -0.0, 1, 2.5, -3, 0.1, 1e-7, 123456789.125, 1e300, -2e-300};
  const auto coordinate = [&] { return values[random() % std::size(values)]; };
  const auto endValue = [&] {
    return random() % 5 == 0 ? std::numeric_limits<double>::quiet_NaN() : coordinate();
  };
  Joined joined;
  io::SegmentTable& table = joined.table;
  table.hasZ = shape.z;
  table.hasM = shape.m;
  table.fields = {{"kind", io::Field::Type::kInteger},
                  {"name", io::Field::Type::kString},
                  {"weight", io::Field::Type::kReal}};
  const char* names[] = {"plain", "with \"quotes\"", "tab\there", "ünïcode"};
  for (std::size_t s = 0; s < segments; ++s) {
    table.segments.push_back({{geometry::Coord{coordinate(), coordinate()},
                               geometry::Coord{coordinate(), coordinate()}}});
    for (int end = 0; end < 2; ++end) {
      if (shape.z) table.z.push_back(endValue());
      if (shape.m) table.m.push_back(endValue());
    }
    // A feature of one or two segments.
    if (s == 0 || random() % 2 == 0) {
      table.featureIds.push_back(static_cast<std::int64_t>(100 + table.featureIds.size()));
      table.values.push_back({std::int64_t(random() % 3), std::string(names[random() % 4]),
                              random() % 4 == 0 ? io::FieldValue{} : io::FieldValue{coordinate()}});
    }
    table.feature.push_back(table.featureIds.size() - 1);
  }
  io::AttributeOptions options;
  if (shape.attributes) {
    options.groupFields = {0};
    options.keepFirst = true;
    options.provenance = true;
  }
  const std::vector<std::uint32_t> groups = io::GroupsOf(table, options.groupFields);
  geometry::LineJoinOptions joinOptions;
  joinOptions.provenance = shape.attributes;
  joined.lines = io::JoinWithEndValues(table, joinOptions, groups);
  std::vector<std::size_t> collections;
  if (shape.collect) collections = io::CollectByGroup(joined.lines, groups);
  joined.attributes = io::AttributesOfLines(table, joined.lines, options);
  joined.attributes.collections = std::move(collections);
  joined.withAttributes = shape.attributes;
  if (shape.vertexValues) {
    joined.vertexValues = true;
    for (std::size_t v = 0; v < joined.lines.points.size(); ++v) {
      joined.vertexZ.push_back(shape.z ? endValue() : std::nan(""));
      joined.vertexM.push_back(shape.m ? endValue() : std::nan(""));
    }
    if (!shape.z) joined.vertexZ.clear();
    if (!shape.m) joined.vertexM.clear();
  }
  return joined;
}

std::string Written(Format format, const Joined& joined, const WriteSplit& split) {
  std::string out = "before\n";  // the writers append
  io::WritePolylines(format, joined.drawing(), out, split);
  return out;
}

TEST(WritePolylines, AnySplitGivesTheOnePieceBytes) {
  const Shape shapes[] = {
      {"plain"},
      {"Z and M", true, true},
      {"Z alone", true},
      {"M alone", false, true},
      {"attributes", true, false, true},
      {"attributes collected", false, true, true, true},
      {"values per vertex", true, true, false, false, true},
  };
  const WriteSplit splits[] = {
      {1, 1},  // every item a piece of its own, in order on this thread
      {4, 1},
      {3, 7},  // pieces of several items, cut inside the weight of one
      {16, 2},
  };
  std::mt19937 random(21);
  const std::size_t piecedBefore = io::pieces::piecedWrites;
  std::size_t splitWrites = 0;
  for (const Shape& shape : shapes) {
    for (int round = 0; round < 12; ++round) {
      const Joined joined = RandomJoined(random, shape, 1 + random() % 120);
      for (const Format format : kFormats) {
        const std::size_t pieced = io::pieces::piecedWrites;
        const std::string expected = Written(format, joined, {});
        ASSERT_EQ(io::pieces::piecedWrites, pieced) << "one piece is written directly";
        splitWrites += std::size(splits);
        for (const WriteSplit& split : splits) {
          ASSERT_EQ(Written(format, joined, split), expected)
              << shape.name << ", round " << round << ", " << io::FormatName(format) << ", "
              << split.threads << " threads, pieces of " << split.pieceWeight;
        }
      }
    }
  }
  // Nearly every split write went in pieces: only the lightest drawings not.
  EXPECT_GT(io::pieces::piecedWrites - piecedBefore, splitWrites * 3 / 4);
}

// A drained output (the tool's file outputs) is handed over a little at a
// time, on one thread and on several, and adds up to the held output's bytes.
TEST(WritePolylines, ADrainedOutputIsTheHeldOutputsBytes) {
  std::mt19937 random(5);
  const Joined joined = RandomJoined(random, {"attributes", true, true, true}, 400);
  for (const Format format : kFormats) {
    const std::string held = Written(format, joined, {});
    for (const std::size_t threads : {1, 4}) {
      WriteSplit split(threads, 3);
      std::string drained = "before\n";
      std::size_t drains = 0;
      split.drainBytes = 100;
      split.drain = [&](std::string& text) {
        EXPECT_GE(text.size(), split.drainBytes);
        drained += text;
        text.clear();
        ++drains;
      };
      std::string rest;
      io::WritePolylines(format, joined.drawing(), rest, split);
      drained += rest;
      EXPECT_TRUE(drained == held) << io::FormatName(format) << ", " << threads << " threads";
      EXPECT_GT(drains, held.size() / 1000) << io::FormatName(format);
      EXPECT_LT(rest.size(), 100u + held.size() / 10) << io::FormatName(format);
    }
  }
}

TEST(WritePolylines, NothingToWriteIsTheSameOnAnySplit) {
  const Joined empty;
  for (const Format format : kFormats) {
    EXPECT_EQ(Written(format, empty, {4, 1}), Written(format, empty, {})) << io::FormatName(format);
  }
}

// Large enough for this machine's split to use its threads.
TEST(WritePolylines, ALargeDrawingOnTheMachinesThreadsIsTheOnePieceBytes) {
  std::mt19937 random(7);
  const Joined joined = RandomJoined(random, {"Z and M", true, true}, 60'000);
  // On any machine: a large drawing's default split uses the threads.
  const geometry::ScopedThreads threads(4);
  for (const Format format : kFormats) {
    std::string out = "before\n";
    const std::size_t pieced = io::pieces::piecedWrites;
    io::WritePolylines(format, joined.drawing(), out);
    EXPECT_GE(io::pieces::piecedWrites - pieced, 1u) << io::FormatName(format);
    EXPECT_TRUE(out == Written(format, joined, {})) << io::FormatName(format);
  }
}

// The failing item is slow, so that the other threads have run as far ahead
// as they may and wait for it.
TEST(AppendInPieces, AnItemsExceptionReachesTheCallerWhileOthersWaitTheirTurn) {
  for (const std::size_t threads : {1, 4, 16}) {
    std::string out;
    EXPECT_THROW(io::pieces::AppendInPieces(
                     5000, [](std::size_t i) { return i; },
                     [](std::size_t i, std::string& text) {
                       if (i == 2500) {
                         std::this_thread::sleep_for(std::chrono::milliseconds(20));
                         throw std::runtime_error("item 2500");
                       }
                       text += std::to_string(i);
                     },
                     WriteSplit{threads, 1}, out),
                 std::runtime_error)
        << threads << " threads";
  }
}

// GeoJSON names the CRS it read in the form it reads back, compound codes
// as a compound URN, and names none for WGS 84, GeoJSON's own.
TEST(WritePolylines, GeoJsonWritesTheCrsItReadsBack) {
  struct CrsCase {
    const char* name;
    const char* crsName;  // the input's "crs" name, none when null
    const char* member;   // the output's "crs" member, none when empty
    const char* code;     // read back
  };
  const CrsCase cases[] = {
      {"projected", "urn:ogc:def:crs:EPSG::25832",
       R"("crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:EPSG::25832"}})",
       "EPSG:25832"},
      {"from the OGC's address", "http://www.opengis.net/def/crs/EPSG/0/3035",
       R"("crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:EPSG::3035"}})", "EPSG:3035"},
      {"compound", "urn:ogc:def:crs,crs:EPSG::25832,crs:EPSG::7837",
       R"("crs":{"type":"name","properties":{"name":"urn:ogc:def:crs,crs:EPSG::25832,crs:EPSG::7837"}})",
       "EPSG:25832+7837"},
      {"WGS 84 named", "urn:ogc:def:crs:EPSG::4326", "", "EPSG:4326"},
      {"WGS 84 by default", nullptr, "", "EPSG:4326"},
  };
  for (const CrsCase& c : cases) {
    const std::string crs =
        c.crsName
            ? std::string(R"("crs":{"type":"name","properties":{"name":")") + c.crsName + "\"}},"
            : std::string();
    const io::ReadResult read = io::ReadSegments(
        io::Format::kGeoJson,
        R"({"type":"FeatureCollection",)" + crs +
            R"("features":[{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[0,0],[1,1]]}}]})",
        "in");
    const geometry::JoinedLines lines = geometry::JoinLines(read.table.segments);
    std::string out;
    io::WritePolylines(io::Format::kGeoJson, io::Drawing{read.table, lines}, out);
    const std::string start = std::string(R"({"type":"FeatureCollection",)") + c.member +
                              (*c.member ? "," : "") + R"("features":[)";
    EXPECT_EQ(out.substr(0, start.size()), start) << c.name;
    EXPECT_EQ(io::ReadSegments(io::Format::kGeoJson, out, "out").table.crsCode, c.code) << c.name;
    EXPECT_EQ(io::CrsNotWritten(io::Format::kGeoJson, read.table), "") << c.name;
  }
}

}  // namespace
