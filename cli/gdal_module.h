// The tool's GIS formats (io/gdal/module.h), loaded on their first use: in a
// build tree the module lies beside the executable, installed in the library
// folder's polyjoin/ (POLYJOIN_GDAL_MODULE_DIR, relative to the executable's
// folder). It stays loaded till the program ends.
#pragma once

#include <stdexcept>

#include "io/gdal/module.h"

namespace cli {

// The module cannot be loaded: the message names its path and says why.
class GdalModuleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The module's functions, loading it on the first call. Throws
// GdalModuleError while it cannot be loaded.
const io::GdalModule& Gdal();

}  // namespace cli
