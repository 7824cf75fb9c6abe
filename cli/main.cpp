// polyjoin: joins the segments of a file into polylines.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "cli/attributes.h"
#include "cli/formats.h"
#include "cli/output_file.h"
#include "cli/readers.h"
#include "cli/table_run.h"
#include "cli/writers.h"
#include "geometry/join_options.h"

namespace {

constexpr const char* kUsage =
    "usage: polyjoin [--from FMT] [--to FMT] [--decimals N] [--directed] "
    "[--split-at-junctions] [--provenance] [--layer NAME] [--group-by FIELD[,FIELD...]] "
    "[--keep first] [--stats] [-o OUTPUT] [INPUT]";

constexpr int kBadInput = 2;  // bad input, options or formats
constexpr int kCannotWrite = 1;

int usageError(const std::string& message) {
  std::cerr << "polyjoin: " << message << "\n" << kUsage << "\n";
  return kBadInput;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

int runOnTable(const cli::TableRun& run, bool printStats) {
  cli::TableRunStats stats;
  try {
    stats = cli::RunOnTable(run);
  } catch (const cli::UnknownFieldError& error) {
    return usageError(std::string("--group-by: ") + error.what());
  } catch (const cli::InputError& error) {
    std::cerr << error.what() << "\n";
    return kBadInput;
  } catch (const cli::OutputError& error) {
    std::cerr << "polyjoin: " << error.what() << "\n";
    return kCannotWrite;
  } catch (const std::runtime_error& error) {
    std::cerr << "polyjoin: " << error.what() << "\n";
    return kBadInput;
  }
  if (printStats) {
    std::fprintf(stderr,
                 "segments read: %zu\nfeatures: %zu\nfeatures without lines: %zu\ngroups: %zu\n"
                 "polylines: %zu\nloops: %zu\npoints: %zu\n"
                 "read: %.1f ms\njoin: %.1f ms\nwrite: %.1f ms\n",
                 stats.segments, stats.features, stats.featuresWithoutLines, stats.groups,
                 stats.polylines, stats.loops, stats.points, stats.readMs, stats.joinMs,
                 stats.writeMs);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Joins straight line segments that share end points (matched after rounding) into "
      "polylines.\nReads INPUT, or standard input, and writes OUTPUT, or standard output; "
      "formats come from the file extensions unless given.\nFormats: txt, csv, wkt, geojson, "
      "dxf to read; wkt, geojson, csv, svg, dxf to write; with GDAL also shp, gpkg, fgb, "
      "geojsonl, and to read any vector dataset GDAL opens (gdal)."};
  app.set_version_flag("--version", "polyjoin 0.1.0");
  std::string from, to, output, input;
  geometry::JoinOptions options;
  bool stats = false;
  std::vector<std::string> layers, groupBy;
  std::string keep;
  app.add_option("--from", from, "Input format (txt, csv, wkt, geojson, dxf)");
  app.add_option("--to", to, "Output format (wkt, geojson, csv, svg, dxf); wkt on standard output");
  app.add_option("--decimals", options.decimals, "Decimals of the rounding that matches end points")
      ->check(CLI::Range(0, 6))
      ->default_val(2);
  app.add_flag("--directed", options.directed, "Never turn a segment round");
  app.add_flag("--split-at-junctions", options.splitAtJunctions,
               "Never grow through a point where three or more segment ends meet");
  app.add_flag("--provenance", options.provenance,
               "Give each GeoJSON polyline its input segments and whether each was turned round");
  app.add_option("--layer", layers,
                 "Layer of a GIS input to read (repeatable); default every layer with lines")
      ->allow_extra_args(false);
  app.add_option("--group-by", groupBy,
                 "Join only segments whose features have equal values in these fields")
      ->delimiter(',')
      ->allow_extra_args(false);
  app.add_option("--keep", keep,
                 "first: give each polyline the other attributes of its first "
                 "feature too")
      ->check(CLI::IsMember({"first"}));
  app.add_flag("--stats", stats, "Print counts and times to standard error");
  app.add_option("-o,--output", output, "Output file (written whole or not at all)");
  app.add_option("INPUT", input, "Input file; standard input when absent or -");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return usageError(e.what());
  }

  const bool fromStdin = input.empty() || input == "-";
  const std::string inputName = fromStdin ? "<stdin>" : input;
  std::optional<cli::Format> inFormat =
      from.empty() ? (fromStdin ? std::nullopt : cli::FormatOfPath(input)) : cli::FormatNamed(from);
  // With GDAL, a file of any other extension is GDAL's to tell.
  if (!inFormat && from.empty() && !fromStdin && cli::CanRead(cli::Format::kGdal) &&
      input.find('.') != std::string::npos) {
    inFormat = cli::Format::kGdal;
  }
  if (!inFormat) {
    return usageError(from.empty()
                          ? "cannot tell the input format of " + inputName + "; give --from"
                          : "unknown input format '" + from + "'");
  }
  if (!cli::CanRead(*inFormat)) {
    return usageError(std::string(cli::FormatName(*inFormat)) +
                      (cli::IsGdalFormat(*inFormat) && !cli::CanRead(cli::Format::kGdal)
                           ? " is read through GDAL, which this build lacks"
                           : " cannot be read"));
  }
  std::optional<cli::Format> outFormat =
      !to.empty() ? cli::FormatNamed(to)
                  : (output.empty() ? std::optional(cli::Format::kWkt) : cli::FormatOfPath(output));
  if (!outFormat) {
    return usageError(to.empty() ? "cannot tell the output format of " + output + "; give --to"
                                 : "unknown output format '" + to + "'");
  }
  if (!cli::CanWrite(*outFormat)) {
    return usageError(std::string(cli::FormatName(*outFormat)) +
                      (cli::IsGdalFormat(*outFormat) && !cli::CanRead(cli::Format::kGdal)
                           ? " is written through GDAL, which this build lacks"
                           : " cannot be written"));
  }

  if (cli::ReadsIntoTable(*inFormat) || cli::IsGdalFormat(*outFormat) || !groupBy.empty() ||
      !keep.empty() || !layers.empty()) {
    return runOnTable(
        cli::TableRun{*inFormat, *outFormat, fromStdin ? "-" : input, inputName, output, layers,
                      groupBy, !keep.empty(), options.provenance,
                      geometry::LineJoinOptions{options.decimals, std::nullopt, options.directed,
                                                options.splitAtJunctions, false}},
        stats);
  }

  const auto readStart = std::chrono::steady_clock::now();
  std::vector<geometry::LineSegment> segments;
  try {
    segments = cli::ReadSegments(*inFormat, cli::ReadWholeFile(fromStdin ? "-" : input), inputName);
  } catch (const cli::InputError& error) {
    std::cerr << error.what() << "\n";
    return kBadInput;
  } catch (const std::runtime_error& error) {
    std::cerr << "polyjoin: " << error.what() << "\n";
    return kBadInput;
  }
  const double readMs = millisecondsSince(readStart);

  const auto joinStart = std::chrono::steady_clock::now();
  std::vector<geometry::JoinedPolyline> polylines;
  try {
    geometry::JoinSegmentsWith(segments, options, polylines);
  } catch (const std::exception& error) {
    std::cerr << "polyjoin: " << inputName << ": " << error.what() << "\n";
    return kBadInput;
  }
  const double joinMs = millisecondsSince(joinStart);

  const auto writeStart = std::chrono::steady_clock::now();
  try {
    std::string text;
    cli::WritePolylines(*outFormat, cli::Drawing{segments, polylines, options.provenance}, text);
    if (output.empty() || output == "-") {
      std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
      std::cout.flush();
      if (!std::cout) throw std::runtime_error("standard output: cannot write");
    } else {
      cli::WriteFileAtomically(output, text);
    }
  } catch (const std::exception& error) {
    std::cerr << "polyjoin: " << error.what() << "\n";
    return kCannotWrite;
  }
  const double writeMs = millisecondsSince(writeStart);

  if (stats) {
    std::size_t loops = 0, points = 0;
    for (const auto& polyline : polylines) {
      loops += polyline.closed ? 1 : 0;
      points += polyline.pts.size();
    }
    std::fprintf(stderr,
                 "segments read: %zu\npolylines: %zu\nloops: %zu\npoints: %zu\n"
                 "read: %.1f ms\njoin: %.1f ms\nwrite: %.1f ms\n",
                 segments.size(), polylines.size(), loops, points, readMs, joinMs, writeMs);
  }
  return 0;
}
