// polyjoin: joins the segments of a file into polylines.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "cli/huge_pages.h"
#include "cli/input_guard.h"
#include "cli/output_file.h"
#include "io/attributes.h"
#include "io/end_values.h"
#include "io/formats.h"
#include "io/input_file.h"
#include "io/readers.h"
#include "io/writers.h"
#ifdef POLYJOIN_HAVE_GDAL
#include "cli/gdal_module.h"
#endif
#include "geometry/join_lines.h"

namespace {

constexpr const char* kUsage =
    "usage: polyjoin [--from FMT] [--to FMT] [--decimals N | --tolerance D] [--directed] "
    "[--split-at-junctions] [--provenance] [--strict] [--layer NAME] [--group-by FIELD[,FIELD...]] "
    "[--keep first] [--collect] [--output-layer NAME] [--gdal-indirection] [--stats] [-o OUTPUT] "
    "[INPUT]";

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

// Whether a failure is for want of resources (threads, memory) rather than
// bad input or a place that cannot be written: those exit as out of memory.
bool outOfResources(const std::exception& error) {
  const auto* system = dynamic_cast<const std::system_error*>(&error);
  return system && (system->code() == std::errc::resource_unavailable_try_again ||
                    system->code() == std::errc::not_enough_memory);
}

int resourceError(const std::exception& error) {
  std::cerr << "polyjoin: not enough resources (threads or memory): " << error.what() << "\n";
  return kOutOfMemory;
}

// Reads the input into the segment table, through GDAL for the formats it
// reads (see io::ReadsThroughGdal) and the tool's own readers otherwise.
io::ReadResult readInput(io::Format format, const std::string& path, const std::string& name,
                         const io::ReadOptions& options, const std::vector<std::string>& layers,
                         [[maybe_unused]] const std::vector<std::string>& onlyFields,
                         [[maybe_unused]] bool allFields, [[maybe_unused]] bool indirection) {
  if (io::ReadsThroughGdal(format)) {
#ifdef POLYJOIN_HAVE_GDAL
    io::GdalReadOptions gdal;
    gdal.layers = layers;
    if (!allFields) gdal.onlyFields = onlyFields;
    // A .dxf read through GDAL on request goes to its DXF driver, after the
    // GDAL reader's own DXF steps (binary DXF as ASCII, the native checks).
    const bool dxf = format == io::Format::kGdal && io::FormatOfPath(path) == io::Format::kDxf;
    gdal.driver = dxf                           ? "DXF"
                  : format == io::Format::kGdal ? ""
                                                : std::string(io::GdalDriverOf(format));
    gdal.strict = options.strict;
    gdal.indirection = indirection;
    // Standard input and a DXF are read here and handed over in memory.
    std::optional<std::string> content;
    if (path == "-" || dxf) content = cli::ReadWholeFile(path);
    return cli::Gdal().read(path, name, gdal, std::move(content));
#endif
  }
  if (!layers.empty()) {
    throw io::InputError(name + ": --layer is for the GIS formats; " +
                         std::string(io::FormatName(format)) + " has no layers");
  }
  const io::InputFile file(path);
  const cli::InputGuard guard(file, name);
  return io::ReadSegments(format, file.text(), name, options);
}

#ifdef POLYJOIN_HAVE_GDAL
// Writes a GIS dataset whole or not at all: made in a temporary folder beside
// the target, its files put into place by CommitDataset once GDAL has closed
// it without error, taking the old dataset's stale companions away with it.
void writeDataset(const io::GdalOutput& output, const geometry::JoinedLines& lines,
                  const io::SegmentTable& table, const io::LineAttributes& attributes) {
  if (output.path == "-") {
    throw std::runtime_error(output.driver + " cannot be written to standard output; give -o");
  }
  const io::GdalModule& gdal = cli::Gdal();
  const cli::DatasetPlace place = cli::PlaceOfDataset(output.path);
  if (gdal.heldOpenElsewhere(output.driver, place.folder + "/" + place.name)) {
    throw std::runtime_error(output.path +
                             ": another program has it open (its -shm file is locked); close "
                             "it there first");
  }
  const cli::TemporaryFolder temporary(place.folder);
  gdal.write(output, lines, table, attributes, temporary.path() + "/" + place.name);
  cli::CommitDataset(temporary, place,
                     gdal.staleCompanions(output.driver, place.name, temporary.path()));
}
#endif

int runTool(int argc, char** argv) {
  const std::string readable = io::FormatList(true);
  const std::string writable = io::FormatList(false);
  CLI::App app{
      "Joins straight line segments that share end points into polylines. End points match "
      "when their x and y are equal as read, unless --decimals or --tolerance says otherwise; "
      "every output vertex is an input point, with its Z and M.\nReads INPUT, or standard input, "
      "and writes OUTPUT, or standard output; "
      "formats come from the file extensions unless given.\nFormats: " +
      readable + " to read; " + writable + " to write" +
      (io::CanRead(io::Format::kGdal) ? "; gdal reads any vector dataset GDAL opens." : ".")};
  app.footer(kExitStatuses);
  app.set_version_flag("--version", "polyjoin " POLYJOIN_VERSION);
  std::string from, to, output, input;
  geometry::LineJoinOptions options;
  io::ReadOptions readOptions;
  bool stats = false, gdalIndirection = false, collect = false;
  std::vector<std::string> layers, groupBy;
  std::string keep, outputLayer;
  app.add_option("--from", from, "Input format (" + readable + ")");
  app.add_option("--to", to, "Output format (" + writable + "); wkt on standard output");
  auto* decimals =
      app.add_option("--decimals", options.decimals,
                     "Match end points whose x and y agree when rounded to N decimals (0 to 15, "
                     "ties to even) and write the rounded values; keep |x| * 10^N below 9e15")
          ->check(CLI::Range(0, 15));
  app.add_option("--tolerance", options.tolerance,
                 "Match end points within distance D of each other (chains of such points are "
                 "one point, the earliest end's)")
      ->check(CLI::Validator(
          [](const std::string& text) {
            double value = 0;
            const bool number = CLI::detail::lexical_cast(text, value);
            return number && std::isfinite(value) && value >= 0
                       ? std::string()
                       : "must be a finite number >= 0, not " + text;
          },
          "DISTANCE"))
      ->excludes(decimals);
  app.add_flag("--directed", options.directed, "Never turn a segment round");
  app.add_flag("--split-at-junctions", options.splitAtJunctions,
               "Never grow through a point where three or more segment ends meet");
  app.add_flag("--provenance", options.provenance,
               "Give each GeoJSON polyline its input segments and whether each was turned round");
  app.add_flag("--strict", readOptions.strict,
               "Make points and polygons in the input an error instead of skipping them");
  app.add_option("--layer", layers,
                 "Layer of a GIS input to read (repeatable; ASCII case aside); default every "
                 "layer with lines")
      ->type_name("NAME")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
  app.add_option("--output-layer", outputLayer,
                 "Layer name of a GeoPackage, Shapefile or FlatGeobuf output; default the input "
                 "layer's name, else the output file's")
      ->type_name("NAME");
  app.add_option("--group-by", groupBy,
                 "Join only segments whose features have equal values in these fields "
                 "(comma-separated or repeated; ASCII case aside where that tells one field)")
      ->type_name("FIELD[,FIELD...]")
      ->expected(1)  // each time one argument, so the help shows no "..."
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->delimiter(',')
      ->allow_extra_args(false);
  app.add_option("--keep", keep,
                 "first: give each polyline the other attributes of its first feature too")
      ->check(CLI::IsMember({"first"}));
  app.add_flag("--collect", collect,
               "Write one MultiLineString per group (all lines without --group-by) with the "
               "group's attributes, instead of one LineString per polyline (wkt, geojson, "
               "geojsonl, shp, gpkg, fgb)");
  app.add_flag("--gdal-indirection", gdalIndirection,
               "Let GDAL follow what a dataset points at: VRT files, /vsi paths, URLs, "
               "connection strings (only for inputs you trust)");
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
  // Once the options are known to be good, so that nothing is said twice.
  if (!fromStdin) cli::RestartWithHugePagesForLargeInput(argv, input);
  const std::string inputName = fromStdin ? "<stdin>" : input;
  std::optional<io::Format> inFormat =
      from.empty() ? (fromStdin ? std::nullopt : io::FormatOfPath(input)) : io::FormatNamed(from);
  // With GDAL, a file of any other extension is GDAL's to tell.
  if (!inFormat && from.empty() && !fromStdin && io::CanRead(io::Format::kGdal) &&
      input.find('.') != std::string::npos) {
    inFormat = io::Format::kGdal;
  }
  if (!inFormat) {
    return usageError(from.empty()
                          ? "cannot tell the input format of " + inputName + "; give --from"
                          : "unknown input format '" + from + "'");
  }
  if (!io::CanRead(*inFormat)) {
    return usageError(std::string(io::FormatName(*inFormat)) +
                      (io::IsGdalFormat(*inFormat) ? " is read through GDAL, which this build lacks"
                                                   : " cannot be read"));
  }
  std::optional<io::Format> outFormat =
      !to.empty() ? io::FormatNamed(to)
                  : (output.empty() || output == "-" ? std::optional(io::Format::kWkt)
                                                     : io::FormatOfPath(output));
  if (!outFormat) {
    return usageError(to.empty() ? "cannot tell the output format of " + output + "; give --to"
                                 : "unknown output format '" + to + "'");
  }
  if (!io::CanWrite(*outFormat)) {
    return usageError(std::string(io::FormatName(*outFormat)) +
                      (io::IsGdalFormat(*outFormat) && *outFormat != io::Format::kGdal
                           ? " is written through GDAL, which this build lacks"
                           : " cannot be written"));
  }
  if (collect) {
    const io::Format f = *outFormat;
    if (f == io::Format::kCsv || f == io::Format::kDxf || f == io::Format::kSvg) {
      return usageError("--collect: " + std::string(io::FormatName(f)) +
                        " has no multi-part lines; write wkt, geojson, geojsonl, shp, gpkg or fgb");
    }
    if (options.provenance) return usageError("--collect cannot be given with --provenance");
  }
#ifdef POLYJOIN_HAVE_GDAL
  // GDAL is loaded only for the formats that go through it.
  if (io::ReadsThroughGdal(*inFormat) || io::WritesThroughGdal(*outFormat)) {
    try {
      cli::Gdal().setWarningSink(
          [](const std::string& text) { std::cerr << "polyjoin: warning: " << text << "\n"; });
    } catch (const cli::GdalModuleError& error) {
      const io::Format gis = io::ReadsThroughGdal(*inFormat) ? *inFormat : *outFormat;
      std::cerr << "polyjoin: " << io::FormatName(gis) << " needs GDAL: " << error.what() << "\n";
      return kBadInput;
    }
  }
#endif

  const auto readStart = std::chrono::steady_clock::now();
  io::ReadResult read;
  try {
    read = readInput(*inFormat, fromStdin ? "-" : input, inputName, readOptions, layers, groupBy,
                     !keep.empty(), gdalIndirection);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const io::InputError& error) {
    std::cerr << "polyjoin: " << error.what() << "\n";
    return kBadInput;
  } catch (const std::runtime_error& error) {
    if (outOfResources(error)) return resourceError(error);
    std::cerr << "polyjoin: " << error.what() << "\n";
    return kBadInput;
  }
  const double readMs = millisecondsSince(readStart);
  const io::SegmentTable& table = read.table;
  for (const std::string& warning : read.warnings) {
    std::cerr << "polyjoin: " << inputName << ": " << warning << "\n";
  }
  if (!read.skipped.empty()) {
    std::cerr << "polyjoin: " << inputName
              << ": skipped what is not a line: " << read.skipped.summary()
              << " (--strict makes this an error)\n";
  }
  if (table.hasM && (*outFormat == io::Format::kGeoJson || *outFormat == io::Format::kGeoJsonSeq ||
                     *outFormat == io::Format::kDxf)) {
    std::cerr << "polyjoin: " << io::FormatName(*outFormat)
              << " has no M: the input's M values are not written\n";
  }
  if (const std::string lost = io::CrsNotWritten(*outFormat, table); !lost.empty()) {
    std::cerr << "polyjoin: warning: " << lost << "\n";
  }

  io::AttributeOptions attributeOptions;
  try {
    attributeOptions.groupFields = io::FieldPositions(table, groupBy);
  } catch (const io::UnknownFieldError& error) {
    return usageError(std::string("--group-by: ") + error.what());
  }
  attributeOptions.keepFirst = !keep.empty();
  attributeOptions.provenance = options.provenance;

  const auto joinStart = std::chrono::steady_clock::now();
  const std::vector<std::uint32_t> groups = io::GroupsOf(table, attributeOptions.groupFields);
  const bool provenance = options.provenance;
  options.provenance = provenance || io::NeedsChainSegments(attributeOptions);
  geometry::JoinedLines lines;
  io::LineAttributes attributes;
  try {
    lines = io::JoinWithEndValues(read.table, options, groups);
    std::vector<std::size_t> collections;
    if (collect) collections = io::CollectByGroup(lines, groups);
    attributes = io::AttributesOfLines(table, lines, attributeOptions);
    attributes.collections = std::move(collections);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    if (outOfResources(error)) return resourceError(error);
    std::cerr << "polyjoin: " << inputName << ": " << error.what() << "\n";
    return kBadInput;
  }
  const double joinMs = millisecondsSince(joinStart);

  const auto writeStart = std::chrono::steady_clock::now();
  try {
    const bool toStdout = output.empty() || output == "-";
    if (io::WritesThroughGdal(*outFormat)) {
#ifdef POLYJOIN_HAVE_GDAL
      writeDataset(io::GdalOutput{std::string(io::GdalDriverOf(*outFormat)),
                                  toStdout ? "-" : output, outputLayer},
                   lines, table, attributes);
#endif
    } else {
      std::string text;
      io::WritePolylines(*outFormat, io::Drawing{table, lines, provenance, &attributes}, text);
      if (toStdout) {
        std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
        std::cout.flush();
        if (!std::cout) throw std::runtime_error("standard output: cannot write");
      } else {
        cli::WriteFileAtomically(output, text);
      }
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    if (outOfResources(error)) return resourceError(error);
    std::cerr << "polyjoin: " << error.what() << "\n";
    return kCannotWrite;
  }
  const double writeMs = millisecondsSince(writeStart);

  if (stats) {
    std::size_t loops = 0;
    for (const std::uint8_t closed : lines.closed) loops += closed;
    std::size_t groupCount = 0;
    for (const std::uint32_t group : groups)
      groupCount = std::max<std::size_t>(groupCount, group + 1);
    std::fprintf(stderr,
                 "segments read: %zu\nfeatures: %zu\ngroups: %zu\npolylines: %zu\nloops: %zu\n"
                 "points: %zu\nread: %.1f ms\njoin: %.1f ms\nwrite: %.1f ms\n",
                 table.segments.size(), table.featureIds.size(), groupCount, lines.size(), loops,
                 lines.points.size(), readMs, joinMs, writeMs);
  }
  // The output is in place. The tables are not freed allocation by allocation
  // (a million features' values take tens of milliseconds): the process ends
  // here, and the system takes its memory back at once.
  std::cout.flush();
  std::exit(0);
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
