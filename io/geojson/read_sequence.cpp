/*
 * Hands the text, name and options unchanged to the detail reader, whose result or exception
 * reaches the caller as is.
 */
#include "io/geojson/detail/readers.h"
#include "io/geojson/geojson.h"

namespace io::geojson {

ReadResult ReadGeoJsonSeqSegments(std::string_view text, const std::string& name,
                                  const ReadOptions& options) {
  return detail::ReadGeoJsonSequence(text, name, options);
}

}  // namespace io::geojson
