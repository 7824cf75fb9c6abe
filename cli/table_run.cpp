/*
 * Carries one run from input to output: it fills a SegmentTable, groups and joins its segments,
 * works out the attributes of the joined lines and writes them, gathering counts and times on the
 * way. Input read through GDAL can bring features and fields, while the native readers give one
 * feature without fields per segment. The table is needed after the join as well, for the
 * attributes and for the output. WriteGdal takes the joined lines as they are; the native writers
 * get them converted to float records.
 */
#include "cli/table_run.h"

#include <chrono>
#include <iostream>

#include "cli/attributes.h"
#include "cli/output_file.h"
#include "cli/readers.h"
#include "cli/segment_table.h"
#include "cli/writers.h"
#include "geometry/geometry.h"
#ifdef POLYJOIN_HAVE_GDAL
#include "cli/gdal_output.h"
#include "cli/gdal_read.h"
#endif

namespace cli {
namespace {

// The steady clock is not moved by changes to the system time, so a duration cannot come out
// negative.
double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The native readers know no features yet: each segment is one, by position.
SegmentTable tableOfSegments(std::span<const geometry::LineSegment> segments) {
  SegmentTable table;
  table.segments.reserve(segments.size());
  for (const auto& s : segments) {
    table.segments.push_back(
        {{geometry::Coord{s.pts[0].x, s.pts[0].y}, geometry::Coord{s.pts[1].x, s.pts[1].y}}});
  }
  table.feature.resize(segments.size());
  table.featureIds.resize(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    table.feature[i] = i;
    table.featureIds[i] = static_cast<std::int64_t>(i);
  }
  // One empty row per feature, to match the empty field list. RunOnTable takes the number of rows
  // as the feature count.
  table.values.resize(segments.size());
  return table;
}

// The native writers' records, until they take the joined lines themselves.
std::vector<geometry::JoinedPolyline> polylinesOf(const geometry::JoinedLines& lines) {
  std::vector<geometry::JoinedPolyline> polylines(lines.size());
  // A line of n points has n - 1 segments, so with the segments recorded, segments plus lines
  // equals points: lines of 3 and 4 points give 5 + 2 = 7. With an empty segment list the sum is 2
  // and the records stay without segments.
  const bool provenance = lines.segments.size() + lines.size() == lines.points.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto& polyline = polylines[i];
    for (std::size_t v = lines.offsets[i]; v < lines.offsets[i + 1]; ++v) {
      polyline.pts.push_back(geometry::MakePoint(static_cast<float>(lines.points[v].x),
                                                 static_cast<float>(lines.points[v].y), 0.0f));
    }
    polyline.closed = lines.closed[i] != 0;
    if (provenance) {
      for (std::size_t k = lines.offsets[i] - i; k + i + 1 < lines.offsets[i + 1]; ++k) {
        polyline.segments.push_back(lines.segments[k]);
        polyline.reversed.push_back(lines.reversed[k] != 0);
      }
    }
  }
  return polylines;
}

// Coordinates from the native readers were floats before and come back unchanged; those read as
// doubles are narrowed to float precision.
std::vector<geometry::LineSegment> floatSegmentsOf(const SegmentTable& table) {
  std::vector<geometry::LineSegment> segments;
  segments.reserve(table.segments.size());
  for (const auto& s : table.segments) {
    segments.push_back(
        {{geometry::MakePoint(static_cast<float>(s.pts[0].x), static_cast<float>(s.pts[0].y), 0.0f),
          geometry::MakePoint(static_cast<float>(s.pts[1].x), static_cast<float>(s.pts[1].y),
                              0.0f)}});
  }
  return segments;
}

// Drops the directories and the last extension: "out/roads.v2.shp" gives "roads.v2". A name whose
// only dot comes first, such as ".roads", is kept whole. Only the GDAL branch calls it, hence
// maybe_unused.
[[maybe_unused]] std::string stemOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

bool ReadsIntoTable(Format format) {
#ifdef POLYJOIN_HAVE_GDAL
  // GDAL reads DXF right where the native reader does not (the entity's own
  // coordinate system, blocks, binary DXF), and GeoJSON with its properties
  // as fast as the native reader.
  return IsGdalFormat(format) || format == Format::kDxf || format == Format::kGeoJson;
#else
  (void)format;
  // Every format then goes to ReadSegments, which answers the GIS formats with an InputError.
  return false;
#endif
}

TableRunStats RunOnTable(const TableRun& run) {
  TableRunStats stats;
  const auto readStart = std::chrono::steady_clock::now();
  SegmentTable table;
  if (ReadsIntoTable(run.inFormat)) {
#ifdef POLYJOIN_HAVE_GDAL
    GdalReadOptions options;
    options.layers = run.layers;
    // Without keepFirst the read is narrowed to the grouping fields, which FieldPositions looks up
    // below.
    if (!run.keepFirst) options.onlyFields = run.groupBy;
    options.driver = run.inFormat == Format::kDxf       ? "DXF"
                     : run.inFormat == Format::kGeoJson ? "GeoJSON"
                                                        : GdalDriverOf(run.inFormat);
    GdalReadCounts counts;
    table = ReadGdalTable(run.input, run.inputName, options, &counts);
    stats.features = counts.features;
    stats.featuresWithoutLines = counts.featuresWithoutLines;
#endif
  } else {
    // An error, because the native readers take no layer list and the choice would otherwise be
    // lost silently.
    if (!run.layers.empty()) {
      throw InputError(run.inputName + ": --layer is for the GIS formats; " +
                       std::string(FormatName(run.inFormat)) + " has no layers");
    }
    table = tableOfSegments(ReadSegments(run.inFormat, ReadWholeFile(run.input), run.inputName));
    stats.features = table.values.size();
  }
  stats.segments = table.segments.size();
  stats.readMs = millisecondsSince(readStart);

  AttributeOptions attributeOptions;
  attributeOptions.groupFields = FieldPositions(table, run.groupBy);
  attributeOptions.keepFirst = run.keepFirst;
  attributeOptions.provenance = run.provenance;

  const auto joinStart = std::chrono::steady_clock::now();
  const std::vector<std::uint32_t> groups = GroupsOf(table, attributeOptions.groupFields);
  geometry::LineJoinOptions join = run.join;
  // The attributes may need the segments of each line even when the user did not ask for them.
  // Drawing still gets run.provenance, so they are not printed merely because of this.
  join.provenance = run.provenance || NeedsChainSegments(attributeOptions);
  geometry::JoinedLines lines;
  try {
    lines = geometry::JoinLines(table.segments, join, groups);
  } catch (const std::exception& error) {
    throw InputError(run.inputName + ": " + error.what());
  }
  const LineAttributes attributes = AttributesOfLines(table, lines, attributeOptions);
  stats.joinMs = millisecondsSince(joinStart);
  // Group numbers start at 0, so the largest plus one is the count: 0, 2, 1 gives 3. An empty list
  // leaves it at 0.
  for (const std::uint32_t group : groups)
    stats.groups = std::max<std::size_t>(stats.groups, group + 1);
  stats.polylines = lines.size();
  stats.points = lines.points.size();
  // Adds the flags up, which counts the loops as long as each flag is 0 or 1.
  for (const std::uint8_t closed : lines.closed) stats.loops += closed;

  const auto writeStart = std::chrono::steady_clock::now();
  const bool toStdout = run.output.empty() || run.output == "-";
  try {
    if (IsGdalFormat(run.outFormat)) {
#ifdef POLYJOIN_HAVE_GDAL
      const std::string stem = toStdout ? "polylines" : stemOf(run.output);
      WriteGdal(
          GdalOutput{std::string(GdalDriverOf(run.outFormat)), toStdout ? "-" : run.output, stem},
          lines, table, attributes);
#endif
    } else {
      const std::vector<geometry::LineSegment> segments = floatSegmentsOf(table);
      const std::vector<geometry::JoinedPolyline> polylines = polylinesOf(lines);
      std::string text;
      // The whole text is built in memory first, so an error while formatting leaves the output
      // untouched.
      WritePolylines(run.outFormat, Drawing{segments, polylines, run.provenance, &attributes},
                     text);
      if (toStdout) {
        std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Flushed before the test, since a failed write may show only once the buffer is emptied.
        std::cout.flush();
        if (!std::cout) throw std::runtime_error("standard output: cannot write");
      } else {
        WriteFileAtomically(run.output, text);
      }
    }
  } catch (const std::runtime_error& error) {
    // Also takes in the standard output error thrown above, so that the caller can tell a failed
    // write from bad input.
    throw OutputError(error.what());
  }
  stats.writeMs = millisecondsSince(writeStart);
  return stats;
}

}  // namespace cli
