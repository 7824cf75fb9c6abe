// GDAL's drivers, registered once for the whole program, with PROJ's network
// off.
#pragma once

namespace io::detail {

void RegisterGdalDrivers();

}  // namespace io::detail
