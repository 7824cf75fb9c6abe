// Reading any vector dataset GDAL opens into the tool's segment table: every
// line of every feature (LineString, MultiLineString, and curves as GDAL
// approximates them by vertices) with its feature's FID and attributes, and
// the layer's coordinate reference system. Points, areas and surfaces (a DXF
// polyface mesh among them) are faces or places, not lines: they are skipped
// and counted as the tool's own readers skip them, or refused with strict.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "io/readers.h"

namespace io {

struct GdalReadOptions {
  // The layers to read; empty reads every layer whose geometry can hold lines.
  std::vector<std::string> layers;
  // When given, only these fields' values are read (the others stay NULL),
  // which spares GDAL decoding them; every field is still listed.
  std::optional<std::vector<std::string>> onlyFields;
  // A GDAL driver's short name ("DXF") to open with, instead of GDAL's guess.
  std::string driver;
  // Points, areas and surfaces are an error instead of being skipped.
  bool strict = false;
  // The encoding of a Shapefile's text (GDAL's ENCODING open option), in
  // place of what its .cpg or its DBF's language byte says; empty: theirs.
  std::string encoding;
  // GDAL's attribute filter for every layer read (OGR SQL's WHERE clause);
  // empty: every feature.
  std::string where;
  // GDAL's open options, "KEY=VALUE"; an ENCODING among them outweighs
  // `encoding`.
  std::vector<std::string> openOptions;
  // Whether GDAL may follow what a dataset points at. Without it (the
  // default) only drivers of self-contained files open the input (not VRT,
  // which can name any local file or URL), the path must be a plain file
  // name (no /vsi prefix, no URL, no "DRIVER:" string), and GML schemas are
  // not downloaded: a file from elsewhere cannot make the tool read other
  // files or the network. A local .zip, and a /vsizip/ path into one, are
  // plain files too: the archive's dataset is opened with the same drivers.
  bool indirection = false;
};

// Reads the dataset `path`, or from memory the caller's `content` of it (the
// bytes of standard input, then with `options.driver` or a format GDAL tells
// from them; those of a DXF, which must be given). `name` names the input in
// messages. Binary DXF is read as the ASCII DXF it stands for. Throws
// InputError (from io/readers.h) naming the input, and where it applies the
// layer and the feature's FID, with GDAL's message.
ReadResult ReadGdalTable(const std::string& path, const std::string& name,
                         const GdalReadOptions& options,
                         std::optional<std::string> content = std::nullopt);

namespace detail {
// How many geometries of GDAL's record batches this thread has read through
// the WKB codec whole, without GDAL's geometry: a probe for the tests that
// compare that path with GDAL's.
std::size_t WkbGeometriesRead();
}  // namespace detail

}  // namespace io
