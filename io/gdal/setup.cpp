/*
 * Registers GDAL's drivers on the first call.
 */
#include "io/gdal/setup.h"

#include <gdal.h>

namespace io::detail {

void RegisterGdalDrivers() {
  // Concurrent first callers wait here until registration finishes.
  static const bool registered = [] {
    GDALAllRegister();
    return true;
  }();
  (void)registered;
}

}  // namespace io::detail
