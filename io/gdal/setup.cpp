#include "io/gdal/setup.h"

#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_srs_api.h>

namespace io::detail {

void RegisterGdalDrivers() {
  static const bool registered = [] {
    // PROJ fetches no grid from the network: a run reads nothing but its
    // input and what is installed, wherever the user's PROJ settings point.
    CPLSetConfigOption("PROJ_NETWORK", "OFF");
    OSRSetPROJEnableNetwork(FALSE);
    GDALAllRegister();
    return true;
  }();
  (void)registered;
}

}  // namespace io::detail
