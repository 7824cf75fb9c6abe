// polyjoin: joins the segments of a file into polylines.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <new>
#include <optional>
#include <string>

#include "cli/formats.h"
#include "cli/output_file.h"
#include "cli/readers.h"
#include "cli/writers.h"
#include "geometry/join_options.h"

namespace {

constexpr const char* kUsage =
    "usage: polyjoin [--from FMT] [--to FMT] [--decimals N] [--directed] "
    "[--split-at-junctions] [--provenance] [--stats] [-o OUTPUT] [INPUT]";

constexpr int kBadInput = 2;  // bad input, options or formats
constexpr int kCannotWrite = 1;
constexpr int kOutOfMemory = 3;
constexpr const char* kExitStatuses =
    "Exit status: 0 done, 1 cannot write, 2 bad input or usage, 3 out of memory.\n";

int usageError(const std::string& message) {
  std::cerr << "polyjoin: " << message << "\n" << kUsage << "\n";
  return kBadInput;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

int runTool(int argc, char** argv) {
  CLI::App app{
      "Joins straight line segments that share end points (matched after rounding) into "
      "polylines.\nReads INPUT, or standard input, and writes OUTPUT, or standard output; "
      "formats come from the file extensions unless given.\nFormats: txt, csv, wkt, geojson, "
      "dxf to read; wkt, geojson, csv, svg, dxf to write."};
  app.footer(kExitStatuses);
  app.set_version_flag("--version", "polyjoin 0.1.0");
  std::string from, to, output, input;
  geometry::JoinOptions options;
  bool stats = false;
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
  app.add_flag("--stats", stats, "Print counts and times to standard error");
  app.add_option("-o,--output", output,
                 "Output file (written whole or not at all); - for standard output");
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
  if (!inFormat) {
    return usageError(from.empty()
                          ? "cannot tell the input format of " + inputName + "; give --from"
                          : "unknown input format '" + from + "'");
  }
  if (!cli::CanRead(*inFormat)) {
    return usageError(std::string(cli::FormatName(*inFormat)) + " cannot be read");
  }
  std::optional<cli::Format> outFormat =
      !to.empty() ? cli::FormatNamed(to)
                  : (output.empty() || output == "-" ? std::optional(cli::Format::kWkt)
                                                     : cli::FormatOfPath(output));
  if (!outFormat) {
    return usageError(to.empty() ? "cannot tell the output format of " + output + "; give --to"
                                 : "unknown output format '" + to + "'");
  }
  if (!cli::CanWrite(*outFormat)) {
    return usageError(std::string(cli::FormatName(*outFormat)) + " cannot be written");
  }

  const auto readStart = std::chrono::steady_clock::now();
  std::vector<geometry::LineSegment> segments;
  try {
    segments = cli::ReadSegments(*inFormat, cli::ReadWholeFile(fromStdin ? "-" : input), inputName);
  } catch (const std::bad_alloc&) {
    throw;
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
  } catch (const std::bad_alloc&) {
    throw;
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
  } catch (const std::bad_alloc&) {
    throw;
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

}  // namespace

int main(int argc, char** argv) {
  // Running out of memory anywhere is its own failure, neither bad input nor a
  // crash; the message needs no allocation, and no output file was replaced.
  try {
    return runTool(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("polyjoin: out of memory\n", stderr);
    return kOutOfMemory;
  }
}
