// polyjoin: joins the segments of a file into polylines.
#include <unistd.h>
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <tuple>
#include <variant>
#include <vector>

#include "cli/huge_pages.h"
#include "cli/input_guard.h"
#include "cli/output_file.h"
#include "cli/partitioned.h"
#include "cli/progress.h"
#include "cli/read_whole_file.h"
#include "io/formats.h"
#include "io/gis_options.h"
#include "io/join_request.h"
#include "io/pieces/input_file.h"
#include "io/readers.h"
#include "io/table/attributes.h"
#include "io/table/crs.h"
#include "io/writers.h"
#ifdef POLYJOIN_HAVE_GDAL
#include "cli/gdal_module.h"
#endif
#include "geometry/join_lines.h"
#include "geometry/parallel.h"

namespace {

constexpr const char* kUsage =
    "usage: polyjoin [--from FMT] [--to FMT] [--decimals N | --tolerance D] [--directed] "
    "[--split-at-junctions] [--provenance] [--strict] [--layer NAME] [--input-encoding NAME] "
    "[--group-by FIELD[,FIELD...]] "
    "[--keep first] [--collect] [--node [ends|crossings]] [--polygons] [--keep-lines] "
    "[--output-layer NAME] [--update] [--gdal-indirection] [--stats] "
    "[--progress] [--memory LIMIT] [--temp-dir DIR] "
    "[--crs CRS] [--to-crs CRS] [--where EXPR] [--open-option KEY=VALUE] "
    "[--layer-option KEY=VALUE] [--dataset-option KEY=VALUE] "
    "[-o OUTPUT] "
    "[INPUT]";

// These become the exit status of the process. kExitStatuses repeats the numbers in words for the
// help footer, so they must change together.
constexpr int kBadInput = 2;  // bad input, options or formats
constexpr int kCannotWrite = 1;
constexpr int kOutOfMemory = 3;
constexpr const char* kExitStatuses =
    "Exit status: 0 done, 1 cannot write, 2 bad input or usage, 3 out of memory.\n";

// Returns the status so that a caller can report and leave in one statement. It is for mistakes on
// the command line; errors in the input's content are printed without the usage text.
int usageError(const std::string& message) {
  std::cerr << "polyjoin: " << message << "\n" << kUsage << "\n";
  return kBadInput;
}

// steady_clock does not jump when the system time is set, so a phase cannot show a negative time.
double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Whether a failure is for want of resources (threads, memory) rather than
// bad input or a place that cannot be written: those exit as out of memory.
bool outOfResources(const std::exception& error) {
  // A thread that cannot be started arrives as std::system_error with
  // resource_unavailable_try_again. The cast gives null for other exceptions, std::bad_alloc among
  // them, which the callers rethrow before asking here.
  const auto* system = dynamic_cast<const std::system_error*>(&error);
  return system && (system->code() == std::errc::resource_unavailable_try_again ||
                    system->code() == std::errc::not_enough_memory);
}

int resourceError(const std::exception& error) {
  std::cerr << "polyjoin: not enough resources (threads or memory): " << error.what() << "\n";
  return kOutOfMemory;
}

// The look the reader of `format` takes at the first bytes, for the tool to
// take before it reads or copies the rest.
io::pieces::BeginningCheck beginningCheck(io::Format format, const std::string& name) {
  return [format, name](std::string_view head, bool whole) {
    return io::CheckBeginning(format, head, name, whole);
  };
}

// Reads the input into the segment table, through GDAL for the formats it
// reads (see io::ReadsThroughGdal) and the tool's own readers otherwise.
io::ReadResult readInput(io::Format format, const std::string& path, const std::string& name,
                         const io::ReadOptions& options, const std::vector<std::string>& layers,
                         [[maybe_unused]] const std::vector<std::string>& onlyFields,
                         [[maybe_unused]] bool allFields, [[maybe_unused]] bool indirection,
                         [[maybe_unused]] const std::string& encoding,
                         [[maybe_unused]] const io::GisOptions& gis) {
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
    gdal.encoding = encoding;
    gdal.where = gis.where;
    gdal.openOptions = gis.openOptions;
    // Standard input and a DXF are read here and handed over in memory.
    std::optional<std::string> content;
    if (path == "-" || dxf) {
      content = cli::ReadWholeFile(
          path, dxf ? beginningCheck(io::Format::kDxf, name) : io::pieces::BeginningCheck());
    }
    return cli::Gdal().read(path, name, gdal, std::move(content));
#endif
  }
  if (!layers.empty()) {
    throw io::InputError(name + ": --layer is for the GIS formats; " +
                         std::string(io::FormatName(format)) + " has no layers");
  }
  if (!encoding.empty()) {
    throw io::InputError(name + ": --input-encoding is for a Shapefile's text; " +
                         std::string(io::FormatName(format)) + " is UTF-8");
  }
  const io::pieces::InputFile file(path, beginningCheck(format, name));
  const cli::InputGuard guard(file, name);
  return io::ReadSegments(format, file.text(), name, options);
}

#ifdef POLYJOIN_HAVE_GDAL
// Writes a GIS dataset whole or not at all: made in a temporary folder beside
// the target, its files put into place by CommitDataset once GDAL has closed
// it without error, taking the old dataset's stale companions away with it.
// An existing GeoPackage of several tables is never replaced with tables of
// its own lost: with `update` its copy gets the layer (replacing one of that
// name, every other table untouched), without it such a GeoPackage is refused.
void writeDataset(io::GdalOutput output, const geometry::JoinedLines& lines,
                  const io::SegmentTable& table, const io::LineAttributes& attributes,
                  std::span<const std::size_t> polygonRings, bool update) {
  if (output.path == "-") {
    throw std::runtime_error(output.driver + " cannot be written to standard output; give -o");
  }
  const io::GdalModule& gdal = cli::Gdal();
  const cli::DatasetPlace place = cli::PlaceOfDataset(output.path);
  const std::string target = place.folder + "/" + place.name;
  if (gdal.heldOpenElsewhere(output.driver, target)) {
    throw std::runtime_error(output.path +
                             ": another program has it open (its -shm file is locked); close "
                             "it there first");
  }
  const cli::TemporaryFolder temporary(place.folder);
  const std::string made = temporary.path() + "/" + place.name;
  namespace fs = std::filesystem;
  if (output.driver == "GPKG" && fs::exists(target)) {
    const std::string layer = gdal.outputLayerName(output, table);
    if (update) {
      // The copy is what is updated; SQLite's log goes with it, so that what
      // it holds of the old database is not lost.
      fs::copy_file(target, made);
      if (fs::exists(target + "-wal")) fs::copy_file(target + "-wal", made + "-wal");
      output.update = true;
    } else {
      // A GeoPackage of one table is replaced as a file of any other format
      // is; one of several is a database, whose other tables stay.
      const std::vector<std::string> tables = gdal.geoPackageTables(target);
      std::vector<std::string> others;
      for (const std::string& name : tables) {
        if (!io::SameNameAsciiCaseAside(name, layer)) others.push_back(name);
      }
      if (tables.size() > 1 && !others.empty()) {
        throw io::RequestError(output.path + " holds other tables (" + io::NameList(others) +
                               "), which writing a new file would lose: give --update to add "
                               "or replace its layer '" +
                               layer + "' alone, or write another file");
      }
    }
  }
  gdal.write(output, lines, table, attributes, made, polygonRings);
  cli::CommitDataset(temporary, place,
                     gdal.staleCompanions(output.driver, place.name, temporary.path()));
}
#endif

// Everything the command line says: the one join request, and where the data
// comes from and goes to.
struct CommandLine {
  io::JoinRequest request;
  io::ReadOptions readOptions;
  std::string from, to, output, input;
  std::vector<std::string> layers;
  std::string inputEncoding;
  std::string outputLayer;
  std::string node;  // --node's value: ends or crossings, empty when not given
  io::GisOptions gis;
  std::string memory, tempDir;  // the partitioned join's (cli/partitioned.h)
  bool stats = false;
  bool progress = false;
  bool gdalIndirection = false;
  bool update = false;

  bool fromStdin() const { return input.empty() || input == "-"; }
  bool toStdout() const { return output.empty() || output == "-"; }
  std::string inputName() const { return fromStdin() ? "<stdin>" : input; }
};

// What a failure of a step exits with, in one place: running out of
// resources is 3 wherever it happens; a bad request or input is 2 (a request
// with the usage line); anything else is 2 while reading and joining, where
// the input is to blame, and 1 while writing, where the place is.
enum class Step { kRead, kJoin, kWrite };

int exitOnFailure(const std::exception& error, Step step, const CommandLine& line) {
  if (outOfResources(error)) return resourceError(error);
  if (dynamic_cast<const io::RequestError*>(&error)) return usageError(error.what());
  if (dynamic_cast<const io::UnknownFieldError*>(&error)) {
    return usageError(std::string("--group-by: ") + error.what());
  }
  switch (step) {
    case Step::kRead:
      std::cerr << "polyjoin: " << error.what() << "\n";
      return kBadInput;
    case Step::kJoin:
      // The joining's messages do not name the input; the readers' do.
      std::cerr << "polyjoin: " << line.inputName() << ": " << error.what() << "\n";
      return kBadInput;
    case Step::kWrite:
      std::cerr << "polyjoin: " << error.what() << "\n";
      return kCannotWrite;
  }
  return kBadInput;
}

// The arguments, with "ends" put after a --node that has no value of its own
// (it is the last, or the next argument is neither "ends" nor "crossings"), so
// that `--node INPUT` reads INPUT as the input and not as --node's value.
std::vector<std::string> NodeValueSpelledOut(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.emplace_back(argv[i]);
    if (arguments.back() != "--node") continue;
    const std::string next = i + 1 < argc ? argv[i + 1] : "";
    if (next != "ends" && next != "crossings") arguments.emplace_back("ends");
  }
  return arguments;
}

// --node, --polygons and --keep-lines: the noding and the polygons.
void addPolygonOptions(CLI::App& app, CommandLine& line) {
  app.add_option("--node", line.node,
                 "Split segments where another one's end lies on them (ends, the default) or "
                 "where they cross too (crossings, whose points are the one output vertex that "
                 "is no input point), before joining or building polygons")
      ->type_name("[ends|crossings]")
      ->check(CLI::IsMember({"ends", "crossings"}));
  app.add_flag("--polygons", line.request.polygons,
               "Write the faces the segments enclose as polygons (with holes) instead of lines; "
               "give --node where lines end on others or cross");
  app.add_flag("--keep-lines", line.request.keepLines,
               "With --polygons, also write the edges that bound no face (dangles, cut edges) as "
               "lines after the polygons");
}

// The options of the GIS side (io::GisOptions), which checks them.
void addGisOptions(CLI::App& app, io::GisOptions& gis) {
  app.add_option("--crs", gis.crs,
                 "CRS of the input (EPSG:n, WKT, a PROJ string or a file), in place of the one "
                 "read")
      ->type_name("CRS");
  app.add_option("--to-crs", gis.toCrs,
                 "Reproject the output (x, y and Z) to this CRS, through GDAL and PROJ")
      ->type_name("CRS");
  app.add_option("--where", gis.where,
                 "GDAL's attribute filter (an OGR SQL WHERE clause) for a GIS input")
      ->type_name("EXPR");
  for (const auto& [flag, list, what] :
       {std::tuple{"--open-option", &gis.openOptions, "opening the input"},
        std::tuple{"--layer-option", &gis.layerOptions, "creating the output layer"},
        std::tuple{"--dataset-option", &gis.datasetOptions, "creating the output dataset"}}) {
    app.add_option(flag, *list, std::string("GDAL's option for ") + what + " (repeatable)")
        ->type_name("KEY=VALUE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
  }
}

// Parses the command line into `line`; returns the exit status when the tool
// is done already (help, version, a usage error).
std::optional<int> parseCommandLine(int argc, char** argv, CommandLine& line) {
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
  io::JoinRequest& request = line.request;
  std::string keep;
  app.add_option("--from", line.from, "Input format (" + readable + ")");
  app.add_option("--to", line.to, "Output format (" + writable + "); wkt on standard output");
  app.add_option("--decimals", request.decimals,
                 "Match end points whose x and y agree when rounded to N decimals (0 to 15, "
                 "ties to even) and write the rounded values; keep |x| * 10^N below 9e15")
      ->type_name("N");
  app.add_option("--tolerance", request.tolerance,
                 "Match end points within distance D of each other (chains of such points are "
                 "one point, the earliest end's); not with --decimals")
      ->type_name("D");
  app.add_flag("--directed", request.directed, "Never turn a segment round");
  app.add_flag("--split-at-junctions", request.splitAtJunctions,
               "Never grow through a point where three or more segment ends meet");
  app.add_flag("--provenance", request.provenance,
               "Give each GeoJSON polyline its input segments and whether each was turned round");
  app.add_flag("--strict", line.readOptions.strict,
               "Make points and polygons in the input an error instead of skipping them");
  app.add_option("--layer", line.layers,
                 "Layer of a GIS input to read (repeatable; ASCII case aside); default every "
                 "layer with lines")
      ->type_name("NAME")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
  app.add_option("--input-encoding", line.inputEncoding,
                 "Encoding of a Shapefile's text (CP1252, say) where it names none or the wrong "
                 "one")
      ->type_name("NAME");
  app.add_option("--output-layer", line.outputLayer,
                 "Layer name of a GeoPackage, Shapefile or FlatGeobuf output; default the input "
                 "layer's name, else the output file's")
      ->type_name("NAME");
  app.add_option("--group-by", request.groupBy,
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
  app.add_flag("--collect", request.collect,
               "Write one MultiLineString per group (all lines without --group-by) with the "
               "group's attributes, instead of one LineString per polyline (" +
                   io::MultiPartFormatList() + ")");
  addPolygonOptions(app, line);
  app.add_flag("--gdal-indirection", line.gdalIndirection,
               "Let GDAL follow what a dataset points at: VRT files, /vsi paths, URLs, "
               "connection strings (only for inputs you trust)");
  app.add_flag("--update", line.update,
               "Add the output layer to an existing GeoPackage (replacing a layer of its name), "
               "leaving its other tables as they are; whole or not at all");
  addGisOptions(app, line.gis);
  app.add_flag("--stats", line.stats, "Print counts and times to standard error");
  app.add_flag("--progress", line.progress,
               "Show the running step on standard error (always on a terminal)");
  app.add_option("--memory", line.memory,
                 "The most memory the run may use (8G, 512M): an input that needs more is "
                 "joined in partitions through temporary files")
      ->type_name("LIMIT");
  app.add_option("--temp-dir", line.tempDir,
                 "Where the partitioned join's temporary folder goes; default beside the output")
      ->type_name("DIR");
  app.add_option("-o,--output", line.output,
                 "Output file (written whole or not at all); - for standard output");
  app.add_option("INPUT", line.input, "Input file; standard input when absent or -");
  try {
    std::vector<std::string> arguments = NodeValueSpelledOut(argc, argv);
    std::reverse(arguments.begin(), arguments.end());  // CLI11 takes them from the back
    app.parse(arguments);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return usageError(e.what());
  }
  request.keepFirst = !keep.empty();
  if (!line.node.empty()) {
    request.node = line.node == "crossings" ? io::JoinRequest::Noding::kCrossings
                                            : io::JoinRequest::Noding::kEnds;
  }
  return std::nullopt;
}

// The formats of the input and the output, from --from and --to or the file
// names; a usage error when either cannot be told or this build lacks it.
struct Formats {
  io::Format in;
  io::Format out;
};

std::variant<Formats, int> resolveFormats(const CommandLine& line) {
  std::optional<io::Format> in =
      line.from.empty() ? (line.fromStdin() ? std::nullopt : io::FormatOfPath(line.input))
                        : io::FormatNamed(line.from);
  // With GDAL, a file of any other extension is GDAL's to tell.
  if (!in && line.from.empty() && !line.fromStdin() && io::CanRead(io::Format::kGdal) &&
      line.input.find('.') != std::string::npos) {
    in = io::Format::kGdal;
  }
  if (!in) {
    return usageError(line.from.empty()
                          ? "cannot tell the input format of " + line.inputName() + "; give --from"
                          : "unknown input format '" + line.from + "'");
  }
  if (!io::CanRead(*in)) {
    return usageError(std::string(io::FormatName(*in)) +
                      (io::InfoOf(*in).read == io::Route::kGdal
                           ? " is read through GDAL, which this build lacks"
                           : " cannot be read"));
  }
  std::optional<io::Format> out =
      !line.to.empty()
          ? io::FormatNamed(line.to)
          : (line.toStdout() ? std::optional(io::Format::kWkt) : io::FormatOfPath(line.output));
  if (!out) {
    if (!line.to.empty()) return usageError("unknown output format '" + line.to + "'");
    // An extension that names no format is no format to choose with --to
    // either: say what can be written.
    const std::string_view path = line.output;
    const auto dot = path.rfind('.');
    const bool hasExtension = dot != std::string_view::npos && dot + 1 < path.size() &&
                              path.find('/', dot) == std::string_view::npos;
    return usageError(
        hasExtension ? line.output + ": polyjoin writes no " + std::string(path.substr(dot + 1)) +
                           "; it writes " + io::FormatList(false)
                     : "cannot tell the output format of " + line.output + "; give --to");
  }
  if (!io::CanWrite(*out)) {
    return usageError(std::string(io::FormatName(*out)) +
                      (io::InfoOf(*out).write == io::Route::kGdal
                           ? " is written through GDAL, which this build lacks"
                           : " cannot be written"));
  }
  return Formats{*in, *out};
}

// What the reader and the output's format leave out, on standard error.
void reportRead(const io::ReadResult& read, io::Format out, const CommandLine& line) {
  for (const std::string& warning : read.warnings) {
    std::cerr << "polyjoin: " << line.inputName() << ": " << warning << "\n";
  }
  if (!read.skipped.empty()) {
    std::cerr << "polyjoin: " << line.inputName()
              << ": skipped what is not a line: " << read.skipped.summary()
              << " (--strict makes this an error)\n";
  }
  if (const std::string lost = io::MNotWritten(out, read.table); !lost.empty()) {
    std::cerr << "polyjoin: " << lost << "\n";
  }
}

// What of the output's CRS (the input's, or the one reprojected to) its
// format leaves out.
void reportCrs(const io::SegmentTable& table, io::Format out) {
  if (const std::string lost = io::CrsNotWritten(out, table); !lost.empty()) {
    std::cerr << "polyjoin: warning: " << lost << "\n";
  }
}

// --crs: the input's CRS, in place of the one read; through GDAL where the
// build has it (any CRS GDAL reads), else by its authority's code.
void assignCrs(io::SegmentTable& table, const CommandLine& line) {
  if (line.gis.crs.empty()) return;
#ifdef POLYJOIN_HAVE_GDAL
  const std::string warning = cli::Gdal().assignCrs(table, line.gis.crs);
#else
  const std::string warning = io::AssignCrsByCode(table, line.gis.crs);
#endif
  if (!warning.empty())
    std::cerr << "polyjoin: warning: " << line.inputName() << ": " << warning << "\n";
}

// --to-crs: the joined lines in another CRS (which ValidateFor keeps to a
// build with GDAL).
void reproject([[maybe_unused]] io::JoinedDataset& joined, [[maybe_unused]] io::SegmentTable& table,
               const CommandLine& line) {
  if (line.gis.toCrs.empty()) return;
#ifdef POLYJOIN_HAVE_GDAL
  cli::Gdal().reprojectLines(joined.lines, table, line.gis.toCrs, line.inputName());
#endif
}

void writeOutput(io::Format format, const CommandLine& line, const io::SegmentTable& table,
                 const io::JoinedDataset& joined) {
  if (io::WritesThroughGdal(format)) {
#ifdef POLYJOIN_HAVE_GDAL
    io::GdalOutput output;
    output.driver = io::GdalDriverOf(format);
    output.path = line.toStdout() ? "-" : line.output;
    output.layer = line.outputLayer;
    output.layerOptions = line.gis.layerOptions;
    output.datasetOptions = line.gis.datasetOptions;
    writeDataset(std::move(output), joined.lines, table, joined.attributes, joined.polygonRings,
                 line.update);
#endif
    return;
  }
  // The text goes out a few megabytes at a time as it is made, never held
  // whole: a file's temporary copy is put in place once it is complete.
  io::Drawing drawing{table, joined.lines, joined.provenance, &joined.attributes};
  drawing.polygonRings = joined.polygonRings;
  if (line.toStdout()) {
    io::WritePolylines(format, drawing, [](std::string_view part) {
      std::cout.write(part.data(), static_cast<std::streamsize>(part.size()));
      if (!std::cout) throw std::runtime_error("standard output: cannot write");
    });
    std::cout.flush();
    if (!std::cout) throw std::runtime_error("standard output: cannot write");
    return;
  }
  cli::OutputFile file(line.output);
  io::WritePolylines(format, drawing, [&file](std::string_view part) { file.Write(part); });
  file.Commit();
}

void printStats(const io::SegmentTable& table, std::size_t segmentsRead,
                const io::JoinedDataset& joined, double readMs, double joinMs, double writeMs) {
  std::size_t groupCount = table.segments.empty() ? 0 : 1;
  for (const std::uint32_t group : joined.groups) {
    groupCount = std::max<std::size_t>(groupCount, std::size_t{group} + 1);
  }
  std::fprintf(stderr, "segments read: %zu\n", segmentsRead);
  // Noding changes the table: its segments are then the pieces.
  if (table.segments.size() != segmentsRead) {
    std::fprintf(stderr, "segments noded: %zu\n", table.segments.size());
  }
  std::fprintf(stderr, "features: %zu\ngroups: %zu\n", table.featureIds.size(), groupCount);
  if (!joined.polygonRings.empty()) {
    std::fprintf(stderr, "polygons: %zu\nholes: %zu\ndangles: %zu\ncut edges: %zu\n",
                 joined.PolygonCount(), joined.holeCount, joined.dangleCount, joined.cutEdgeCount);
  }
  std::fprintf(stderr,
               "polylines: %zu\nloops: %zu\npoints: %zu\nread: %.1f ms\njoin: %.1f ms\n"
               "write: %.1f ms\n",
               joined.LineCount(), joined.closedCount, joined.lines.points.size(), readMs, joinMs,
               writeMs);
}

int runTool(int argc, char** argv) {
  CommandLine line;
  if (const std::optional<int> done = parseCommandLine(argc, argv, line)) return *done;
  const std::variant<Formats, int> resolved = resolveFormats(line);
  if (const int* status = std::get_if<int>(&resolved)) return *status;
  const Formats formats = std::get<Formats>(resolved);
  // The request is checked before anything is read, so that a wrong option
  // costs nothing.
  try {
    line.request.ValidateFor(formats.out);
    line.gis.ValidateFor(formats.in, formats.out);
  } catch (const io::RequestError& error) {
    return usageError(error.what());
  }
  if (line.update && formats.out != io::Format::kGeoPackage) {
    return usageError("--update adds a layer to a GeoPackage; " +
                      std::string(io::FormatName(formats.out)) + " is written whole");
  }
  // An updated GeoPackage exists already: options for making one would be
  // dropped.
  if (line.update && !line.gis.datasetOptions.empty()) {
    return usageError(
        "--dataset-option makes a new dataset; --update adds a layer to an existing "
        "GeoPackage (give its layer's options with --layer-option)");
  }
  // An output that is the input would replace what it is read from.
  if (!line.update && !line.fromStdin() && !line.toStdout()) {
    std::error_code error;
    if (std::filesystem::equivalent(line.input, line.output, error)) {
      return usageError(line.output + " is the input, which the output would replace: write " +
                        "another file" +
                        (formats.out == io::Format::kGeoPackage
                             ? ", or give --update to add the joined layer to it"
                             : ""));
    }
  }
  // Once the options are known to be good, so that nothing is said twice.
  if (!line.fromStdin()) {
    cli::RestartWithHugePagesForLargeInput(argv, line.input, formats.in,
                                           beginningCheck(formats.in, line.inputName()));
  }
  if (const std::string warning = geometry::ThreadsWarning(); !warning.empty()) {
    std::cerr << "polyjoin: warning: " << warning << "\n";
  }
#ifdef POLYJOIN_HAVE_GDAL
  // GDAL is loaded only for the formats that go through it.
  if (io::ReadsThroughGdal(formats.in) || io::WritesThroughGdal(formats.out) ||
      !line.gis.crs.empty() || !line.gis.toCrs.empty()) {
    try {
      cli::Gdal().setWarningSink(
          [](const std::string& text) { std::cerr << "polyjoin: warning: " << text << "\n"; });
    } catch (const cli::GdalModuleError& error) {
      const io::Format gis = io::ReadsThroughGdal(formats.in) ? formats.in : formats.out;
      std::cerr << "polyjoin: "
                << (io::IsGdalFormat(gis) ? std::string(io::FormatName(gis)) : "--crs or --to-crs")
                << " needs GDAL: " << error.what() << "\n";
      return kBadInput;
    }
  }
#endif

#ifdef POLYJOIN_HAVE_GDAL
  // A CRS GDAL cannot read is a wrong option, told before the input is read.
  try {
    if (!line.gis.crs.empty()) cli::Gdal().checkCrs(line.gis.crs, "crs");
    if (!line.gis.toCrs.empty()) cli::Gdal().checkCrs(line.gis.toCrs, "to-crs");
  } catch (const io::RequestError& error) {
    return usageError(error.what());
  }
#endif

  const bool terminal = ::isatty(STDERR_FILENO) != 0;
  cli::Progress progress(terminal || line.progress, terminal);
  try {
    const std::optional<int> partitioned = cli::RunPartitionedIfNeeded(
        {line.request, line.readOptions, formats.in, formats.out,
         line.fromStdin() ? "-" : line.input, line.inputName(), line.toStdout() ? "-" : line.output,
         line.memory, line.tempDir, !line.gis.crs.empty() || !line.gis.toCrs.empty(), line.stats,
         progress,
         [&](const io::ReadResult& read) {
           reportRead(read, formats.out, line);
           reportCrs(read.table, formats.out);
         },
         [&](const std::exception& error, bool writing) {
           return exitOnFailure(error, writing ? Step::kWrite : Step::kRead, line);
         }});
    if (partitioned) return *partitioned;
  } catch (const io::RequestError& error) {
    return usageError(error.what());
  }
  progress.step("reading " + line.inputName());
  const auto readStart = std::chrono::steady_clock::now();
  io::ReadResult read;
  try {
    read = readInput(formats.in, line.fromStdin() ? "-" : line.input, line.inputName(),
                     line.readOptions, line.layers, line.request.groupBy, line.request.keepFirst,
                     line.gdalIndirection, line.inputEncoding, line.gis);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::runtime_error& error) {
    progress.finish();
    return exitOnFailure(error, Step::kRead, line);
  }
  try {
    assignCrs(read.table, line);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    progress.finish();
    return exitOnFailure(error, Step::kRead, line);
  }
  const double readMs = millisecondsSince(readStart);
  progress.step("");
  reportRead(read, formats.out, line);
  progress.step("joining " + std::to_string(read.table.segments.size()) + " segments");

  const std::size_t segmentsRead = read.table.segments.size();
  const auto joinStart = std::chrono::steady_clock::now();
  io::JoinedDataset joined;
  try {
    joined = io::RunJoin(read.table, line.request);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    progress.finish();
    return exitOnFailure(error, Step::kJoin, line);
  }
  try {
    reproject(joined, read.table, line);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    // Its messages name the input, as the readers' do.
    progress.finish();
    return exitOnFailure(error, Step::kRead, line);
  }
  const double joinMs = millisecondsSince(joinStart);
  reportCrs(read.table, formats.out);

  progress.step("writing " + std::to_string(joined.lines.size()) + " lines to " +
                (line.toStdout() ? std::string("standard output") : line.output));
  const auto writeStart = std::chrono::steady_clock::now();
  try {
    writeOutput(formats.out, line, read.table, joined);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    progress.finish();
    return exitOnFailure(error, Step::kWrite, line);
  }
  const double writeMs = millisecondsSince(writeStart);
  progress.finish();

  if (line.stats) printStats(read.table, segmentsRead, joined, readMs, joinMs, writeMs);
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
    // The rethrows in runTool lead here. Unwinding has destroyed its locals by then, the table and
    // the joined lines among them, so their memory is free again.
    return runTool(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("polyjoin: out of memory\n", stderr);
    return kOutOfMemory;
  }
}
