#include "io/gdal/module.h"

#include <string_view>
#include <type_traits>

// Everything else in the module is hidden (compiled so, and the static
// libraries' symbols excluded at link time): only the entry point is seen.
extern "C" __attribute__((visibility("default"))) const io::GdalModule* polyjoin_gdal_module() {
  static constexpr io::GdalModule kModule{
      POLYJOIN_VERSION,     &io::SetGdalWarningSink, &io::ReadGdalTable,   &io::WriteGdal,
      &io::StaleCompanions, &io::HeldOpenElsewhere,  &io::OutputLayerName, &io::GeoPackageTables,
      &io::CheckCrs,        &io::AssignCrs,          &io::ReprojectLines,
  };
  return &kModule;
}

static_assert(std::is_same_v<decltype(&polyjoin_gdal_module), io::GdalModuleEntry>);
static_assert(std::string_view(io::kGdalModuleEntry) == "polyjoin_gdal_module");
