#include "python/gis.h"

#include <pybind11/stl.h>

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

void CollectWarning(const std::string& text) {
  const std::lock_guard lock(warningsMutex);
  pendingWarnings.push_back(text);
}

std::vector<std::string> TakeWarnings() {
  const std::lock_guard lock(warningsMutex);
  return std::exchange(pendingWarnings, {});
}

io::Format GisFormat(const std::string& name, bool reading) {
  const std::optional<io::Format> format = io::FormatNamed(name);
  if (!format || !(reading ? io::ReadsThroughGdal(*format) : io::WritesThroughGdal(*format))) {
    throw py::value_error("'" + name + "' is not a GIS format this module " +
                          (reading ? "reads" : "writes"));
  }
  return *format;
}

std::string WholeFile(const std::string& path, const std::string& name) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw io::InputError(name + ": cannot read it");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Dataset ReadGis(const std::string& path, const std::string& formatName, const std::string& name,
                bool strict, const std::vector<std::string>& layers, const std::string& encoding) {
  const io::Format format = GisFormat(formatName, true);
  io::GdalReadOptions options;
  options.layers = layers;
  options.strict = strict;
  options.encoding = encoding;
  io::ReadResult read;
  {
    const py::gil_scoped_release release;
    // A DXF read through GDAL goes to its DXF driver from its content, after
    // the reader's own checks, as the tool reads it.
    std::optional<std::string> content;
    const bool dxf = format == io::Format::kGdal && io::FormatOfPath(path) == io::Format::kDxf;
    if (dxf) {
      options.driver = "DXF";
      content = WholeFile(path, name);
    } else if (format != io::Format::kGdal) {
      options.driver = std::string(io::GdalDriverOf(format));
    }
    TakeWarnings();
    read = io::ReadGdalTable(path, name, options, std::move(content));
  }
  Dataset dataset = DatasetOfRead(std::move(read), name);
  for (std::string& warning : TakeWarnings()) dataset.warnings.push_back(std::move(warning));
  return dataset;
}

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
  io::WriteGdal(output, joined.joined->lines, *joined.table, joined.joined->attributes, made);
  return TakeWarnings();
}

#endif

}  // namespace

void BindGis(py::module_& m) {
#ifdef POLYJOIN_HAVE_GDAL
  m.attr("HAVE_GDAL") = true;
  io::SetGdalWarningSink(&CollectWarning);
  m.def("read_gis", &ReadGis, py::arg("path"), py::arg("format"), py::arg("name"), py::kw_only(),
        py::arg("strict") = false, py::arg("layers") = std::vector<std::string>{},
        py::arg("encoding") = "",
        "Reads the GIS dataset `path` through GDAL into a Dataset, as the tool reads it.");
  m.def("write_gis", &WriteGis, py::arg("joined"), py::arg("format"), py::arg("target"),
        py::arg("made"), py::arg("layer") = "",
        "Writes a JoinedDataset as the new dataset `made` (its main file), meant to replace "
        "`target`, as the tool writes it; returns GDAL's warnings.");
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
