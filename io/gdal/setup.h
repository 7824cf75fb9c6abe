// GDAL's drivers, registered once for the whole program.
#pragma once

namespace io::detail {

void RegisterGdalDrivers();

}  // namespace io::detail
