/*
 * Refuses GIS options that do not suit a run by throwing RequestError at the first misfit.
 * ValidateFor checks the shape of every option string, then the filter and options against the two
 * formats, then the CRS settings against the build. It changes nothing; HasKey is a separate
 * lookup on one option string.
 */
#include "io/gis_options.h"

#include "io/join_request.h"
#include "io/table/attributes.h"
#include "io/table/crs.h"

namespace io {

void CheckKeyValue(std::string_view option, std::string_view text) {
  const auto equals = text.find('=');
  // Only the first '=' counts: "A=" and "A=B=C" pass, "=B" and "A" do not.
  if (equals == std::string_view::npos || equals == 0) {
    throw RequestError(std::string(option) + " must be KEY=VALUE, not '" + std::string(text) + "'");
  }
}

bool HasKey(std::string_view option, std::string_view key) {
  const auto equals = option.find('=');
  // The whole key is compared, so "AB=1" does not match "A"; text without '=' matches no key.
  return equals != std::string_view::npos && SameNameAsciiCaseAside(option.substr(0, equals), key);
}

void GisOptions::ValidateFor(Format input, Format output) const {
  // Shape comes first, so a malformed option is reported even where its format would refuse it
  // anyway.
  for (const auto& [name, list] :
       {std::pair{"open-option", &openOptions}, std::pair{"layer-option", &layerOptions},
        std::pair{"dataset-option", &datasetOptions}}) {
    for (const std::string& option : *list) CheckKeyValue(name, option);
  }
  const std::string in(FormatName(input)), out(FormatName(output));
  if (!where.empty() && !ReadsThroughGdal(input)) {
    throw RequestError("where is GDAL's attribute filter, for an input read through GDAL; " + in +
                       " is read by polyjoin itself (--from gdal reads a file through GDAL)");
  }
  if (!openOptions.empty() && !ReadsThroughGdal(input)) {
    throw RequestError("open-option is for an input read through GDAL; " + in +
                       " is read by polyjoin itself");
  }
  if ((!layerOptions.empty() || !datasetOptions.empty()) && !WritesThroughGdal(output)) {
    // With both lists filled, only layer-option is named.
    throw RequestError(std::string(layerOptions.empty() ? "dataset-option" : "layer-option") +
                       " is for an output written through GDAL (shp, gpkg, fgb); " + out +
                       " is written by polyjoin itself");
  }
  // CanRead(kGdal) tells a build with GDAL.
  if (!toCrs.empty() && !CanRead(Format::kGdal)) {
    throw RequestError("to-crs reprojects through GDAL, which this build lacks");
  }
  // With GDAL, crs text passes unchecked here.
  if (!crs.empty() && !CanRead(Format::kGdal) && CrsCodeOfName(crs).empty()) {
    throw RequestError(
        "crs: without GDAL, this build takes a CRS by its authority's code "
        "alone (EPSG:25832, say), not '" +
        crs + "'");
  }
}

}  // namespace io
