// GDAL's drivers, registered once for the whole program.
#pragma once

namespace cli::detail {

void RegisterGdalDrivers();

}  // namespace cli::detail
