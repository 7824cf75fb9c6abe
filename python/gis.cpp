/*
 * Lets Python read and write GIS datasets through GDAL; a build without GDAL gets only a false
 * HAVE_GDAL. ReadGis and WriteGis both turn the format's name into an io::Format, fill the options
 * of the io layer and run it with the GIL released. GDAL's warnings arrive through one
 * process-wide sink, set in BindGis, so each of the two calls empties the shared list before its
 * work and takes what has gathered after it. The other functions serve the steps around a read or
 * write: splitting a read by FID, naming the output layer, and replacing an old dataset.
 */
#include "python/gis.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "io/formats.h"
#include "python/datasets.h"

#ifdef POLYJOIN_HAVE_GDAL
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "io/gdal/output.h"
#include "io/gdal/read.h"
#include "io/gdal/warnings.h"
#endif

namespace py = pybind11;

namespace polyjoin_python {
namespace {

#ifdef POLYJOIN_HAVE_GDAL

// GDAL's warnings of the reads and writes under way: the sink is one for the
// whole process, so the texts are gathered here and handed to the caller
// that ran when they came (calls from several threads share them).
std::mutex warningsMutex;
std::vector<std::string> pendingWarnings;

// Runs while ReadGis or WriteGis has released the GIL, so it takes only the mutex and must touch
// no Python object.
void CollectWarning(const std::string& text) {
  const std::lock_guard lock(warningsMutex);
  pendingWarnings.push_back(text);
}

std::vector<std::string> TakeWarnings() {
  const std::lock_guard lock(warningsMutex);
  // Returning and emptying happen under one lock, so a warning that comes meanwhile lands in the
  // next batch and is neither lost nor handed out twice.
  return std::exchange(pendingWarnings, {});
}

// Resolves a format name for one direction: a format GDAL reads but does not write passes with
// `reading` true and is a ValueError with it false. An unknown name gives the same error.
io::Format GisFormat(const std::string& name, bool reading) {
  const std::optional<io::Format> format = io::FormatNamed(name);
  if (!format || !(reading ? io::ReadsThroughGdal(*format) : io::WritesThroughGdal(*format))) {
    throw py::value_error("'" + name + "' is not a GIS format this module " +
                          (reading ? "reads" : "writes"));
  }
  return *format;
}

// Opens `path` but reports `name`, the caller's name for the input. Binary mode keeps the bytes as
// they are, where text mode would change line ends on Windows.
std::string WholeFile(const std::string& path, const std::string& name) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw io::InputError(name + ": cannot read it");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Dataset ReadGis(const std::string& path, const std::string& formatName, const std::string& name,
                bool strict, const std::vector<std::string>& layers, const std::string& encoding,
                const std::string& where) {
  const io::Format format = GisFormat(formatName, true);
  io::GdalReadOptions options;
  options.layers = layers;
  options.strict = strict;
  options.encoding = encoding;
  options.where = where;
  io::ReadResult read;
  {
    // Covers this block only: the GIL is held again before DatasetOfRead runs, and `read` is
    // declared outside so that it outlives the block.
    const py::gil_scoped_release release;
    // A DXF read through GDAL goes to its DXF driver from its content, after
    // the reader's own checks, as the tool reads it.
    std::optional<std::string> content;
    // Three cases follow. The general GDAL format with a DXF path gets the DXF driver and the
    // file's content; a specific format gets its own driver and is read from the path; the general
    // format with any other path leaves options.driver at its default.
    const bool dxf = format == io::Format::kGdal && io::FormatOfPath(path) == io::Format::kDxf;
    if (dxf) {
      options.driver = "DXF";
      content = WholeFile(path, name);
    } else if (format != io::Format::kGdal) {
      options.driver = std::string(io::GdalDriverOf(format));
    }
    // Drops what earlier calls left behind, since FidRanges, for one, never takes the warnings
    // raised while it runs.
    TakeWarnings();
    read = io::ReadGdalTable(path, name, options, std::move(content));
  }
  Dataset dataset = DatasetOfRead(std::move(read), name);
  // Added after the Dataset is made, so these follow any warnings it already holds.
  for (std::string& warning : TakeWarnings()) dataset.warnings.push_back(std::move(warning));
  return dataset;
}

// `target` goes into the output's description as its path, while `made` is the place handed to the
// writer for the new file. The warnings are returned as a C++ vector, which pybind11 turns into a
// list only after `release` has ended and the GIL is back.
std::vector<std::string> WriteGis(const Joined& joined, const std::string& formatName,
                                  const std::string& target, const std::string& made,
                                  const std::string& layer) {
  const io::Format format = GisFormat(formatName, false);
  const py::gil_scoped_release release;
  io::GdalOutput output;
  output.driver = std::string(io::GdalDriverOf(format));
  output.path = target;
  output.layer = layer;
  TakeWarnings();
  io::WriteGdal(output, joined.joined->lines, *joined.table, joined.joined->attributes, made,
                joined.joined->polygonRings);
  return TakeWarnings();
}

// The attribute filters that cut the one layer of the file `path` into
// `shares` ranges of FIDs, in FID order, which is the order the reader
// reads the features in; none where the file has several layers or GDAL
// cannot tell its FIDs, and then the file is read whole.
std::vector<std::string> FidRanges(const std::string& path, const std::string& formatName,
                                   std::size_t shares) {
  const io::Format format = GisFormat(formatName, true);
  const py::gil_scoped_release release;
  // GDAL can open nothing before its drivers are registered; calling this again does no harm.
  GDALAllRegister();
  const std::string driver(io::GdalDriverOf(format));
  // GDAL expects a null-terminated list of the drivers it may try. A null pointer in place of the
  // list, used when the format names no driver, lets it try them all.
  const char* const drivers[] = {driver.c_str(), nullptr};
  const GDALDatasetUniquePtr dataset(GDALDataset::Open(
      path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, driver.empty() ? nullptr : drivers));
  if (!dataset || dataset->GetLayerCount() != 1 || shares < 2) return {};
  OGRLayer* layer = dataset->GetLayer(0);
  const std::string sql =
      std::string("SELECT MIN(FID), MAX(FID) FROM \"") + layer->GetName() + "\"";
  // The dialect is named because some drivers, GeoPackage among them, otherwise run their own SQL,
  // while FID is a special field of OGR SQL. A null result means there is no extent to split.
  OGRLayer* extent = dataset->ExecuteSQL(sql.c_str(), nullptr, "OGRSQL");
  if (!extent) return {};
  std::vector<std::string> ranges;
  const OGRFeatureUniquePtr row(extent->GetNextFeature());
  // A layer without features has null for both values and so gets no ranges.
  if (row && row->IsFieldSetAndNotNull(0) && row->IsFieldSetAndNotNull(1)) {
    const GIntBig low = row->GetFieldAsInteger64(0), high = row->GetFieldAsInteger64(1);
    // Both ends count: FIDs 1 to 10 span 10 values.
    const auto span = static_cast<std::uint64_t>(high - low) + 1;
    // No more shares than FID values, so no range is empty of values: 8 shares over FIDs 5 to 7
    // become 3. A single value leaves one share, for which the loop makes no filter.
    shares = static_cast<std::size_t>(std::min<std::uint64_t>(shares, span));
    for (std::size_t k = 0; k < shares && shares > 1; ++k) {
      // FIDs [from, to): the first range from the lowest, the last to past the highest.
      const GIntBig from = low + static_cast<GIntBig>(span * k / shares);
      // The same formula gives this end and the next range's start, so ranges neither overlap nor
      // leave a gap. FIDs 1 to 10 in 3 shares give [1, 4), [4, 7) and [7, 11). The cut is by
      // value, not by feature count, so gaps in the FIDs make shares uneven.
      const GIntBig to = low + static_cast<GIntBig>(span * (k + 1) / shares);
      ranges.push_back("FID >= " + std::to_string(from) + " AND FID < " + std::to_string(to));
    }
  }
  // The result set belongs to the dataset and has to be given back before the dataset closes at
  // the end of the function.
  dataset->ReleaseResultSet(extent);
  return ranges;
}

#endif

}  // namespace

// HAVE_GDAL is set in either build, so Python can test it before using the functions below, which
// exist only where it is true.
void BindGis(py::module_& m) {
#ifdef POLYJOIN_HAVE_GDAL
  m.attr("HAVE_GDAL") = true;
  // Set once, when the module is bound; without it the pending list would stay empty and reads and
  // writes would report no GDAL warnings.
  io::SetGdalWarningSink(&CollectWarning);
  m.def("read_gis", &ReadGis, py::arg("path"), py::arg("format"), py::arg("name"), py::kw_only(),
        py::arg("strict") = false, py::arg("layers") = std::vector<std::string>{},
        py::arg("encoding") = "", py::arg("where") = "",
        "Reads the GIS dataset `path` through GDAL into a Dataset, as the tool reads it; "
        "`where` is GDAL's attribute filter (OGR SQL's WHERE clause).");
  m.def("fid_ranges", &FidRanges, py::arg("path"), py::arg("format"), py::arg("shares"),
        "Attribute filters that cut the one layer of `path` into `shares` ranges of FIDs, in "
        "the order the reader reads them; none for a file of several layers.");
  m.def("write_gis", &WriteGis, py::arg("joined"), py::arg("format"), py::arg("target"),
        py::arg("made"), py::arg("layer") = "",
        "Writes a JoinedDataset as the new dataset `made` (its main file), meant to replace "
        "`target`, as the tool writes it; returns GDAL's warnings.");
  // Fills io::GdalOutput with the same three fields as WriteGis, and must stay in step with it for
  // the name to match what is written. It writes nothing itself.
  m.def(
      "output_layer_name",
      [](const Joined& joined, const std::string& formatName, const std::string& target,
         const std::string& layer) {
        const io::Format format = GisFormat(formatName, false);
        io::GdalOutput output;
        output.driver = std::string(io::GdalDriverOf(format));
        output.path = target;
        output.layer = layer;
        return io::OutputLayerName(output, *joined.table);
      },
      py::arg("joined"), py::arg("format"), py::arg("target"), py::arg("layer") = "",
      "The layer name write_gis gives the output.");
  m.def("geopackage_tables", &io::GeoPackageTables, py::arg("path"),
        "The tables of an existing GeoPackage (none when it is none).");
  // The name is checked as a format to write, so one that GDAL only reads is a ValueError here
  // too.
  m.def(
      "stale_companions",
      [](const std::string& formatName, const std::string& name, const std::string& folder) {
        return io::StaleCompanions(std::string(io::GdalDriverOf(GisFormat(formatName, false))),
                                   name, folder);
      },
      py::arg("format"), py::arg("name"), py::arg("made_folder"),
      "The files beside `name` of the old dataset that must go when the one made in "
      "`made_folder` replaces it.");
  m.def(
      "held_open_elsewhere",
      [](const std::string& formatName, const std::string& target) {
        return io::HeldOpenElsewhere(std::string(io::GdalDriverOf(GisFormat(formatName, false))),
                                     target);
      },
      py::arg("format"), py::arg("target"),
      "Whether another program has the dataset `target` open.");
#else
  m.attr("HAVE_GDAL") = false;
#endif
}

}  // namespace polyjoin_python
