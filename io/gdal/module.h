// The GIS formats as a module of their own, which the tool loads on first use
// of one: GDAL and the libraries it pulls in are large and slow to load, and
// the native formats need none of them. The module's one exported symbol,
// kGdalModuleEntry, returns the table below. Tool and module come from one
// build (one compiler, one libstdc++), so C++ types and exceptions cross the
// boundary as they are; the version tells a module of another build.
#pragma once

#include "io/gdal/crs.h"
#include "io/gdal/output.h"
#include "io/gdal/read.h"
#include "io/gdal/warnings.h"

namespace io {

struct GdalModule {
  const char* version;  // the project's version the module was built as
  decltype(&SetGdalWarningSink) setWarningSink;
  decltype(&ReadGdalTable) read;
  decltype(&WriteGdal) write;
  decltype(&StaleCompanions) staleCompanions;
  decltype(&HeldOpenElsewhere) heldOpenElsewhere;
  decltype(&OutputLayerName) outputLayerName;
  decltype(&GeoPackageTables) geoPackageTables;
  decltype(&CheckCrs) checkCrs;
  decltype(&AssignCrs) assignCrs;
  decltype(&ReprojectLines) reprojectLines;
};

using GdalModuleEntry = const GdalModule* (*)();
inline constexpr const char* kGdalModuleEntry = "polyjoin_gdal_module";

}  // namespace io
