#include "io/gdal/setup.h"

#include <gdal.h>

namespace cli::detail {

void RegisterGdalDrivers() {
  static const bool registered = [] {
    GDALAllRegister();
    return true;
  }();
  (void)registered;
}

}  // namespace cli::detail
