// polyjoin._core's GIS formats (Shapefile, GeoPackage, FlatGeobuf, and any
// vector dataset GDAL opens, to read) through the tool's own GDAL reader and
// writer, where the build has GDAL; HAVE_GDAL tells Python whether it does.
//
// Contract:
// - read_gis reads a dataset from its path into a Dataset with its fields,
//   FIDs, layers and CRS, exactly as the tool reads it; GDAL's warnings are
//   the Dataset's warnings. Bad input raises InputError with the tool's
//   message.
// - write_gis writes a JoinedDataset as the tool writes it, into a file the
//   caller names (a temporary place), which the caller then puts into place
//   with the stale companions of the old dataset (stale_companions) gone.
// - Both run without the GIL.
#pragma once

#include <pybind11/pybind11.h>

namespace polyjoin_python {

void BindGis(pybind11::module_& m);

}  // namespace polyjoin_python
