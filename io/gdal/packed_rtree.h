// A GeoPackage layer's spatial index (its SQLite R*Tree) loaded in one go.
// SQLite builds that index one insertion at a time, each a walk down the tree
// with reads and writes of its nodes as table rows; for hundreds of thousands
// of features that is most of the time of writing them. PackedRtree rather
// lets GDAL make the index while the table is empty (its virtual table,
// triggers and extension record, as GDAL makes them), holds the triggers back
// while the features are written, then writes the tree's nodes itself, packed
// in the order of a Hilbert curve over the boxes' centres (through GDAL's own
// SQLite connection, in its transaction), and puts the triggers back, so that
// the GeoPackage is the one GDAL would have written, with the same index
// contents (every feature's box, rounded outwards to floats as SQLite rounds
// them). Later edits of the file keep the index up to date through the
// triggers as usual.
#pragma once

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace io::detail {

class PackedRtree {
 public:
  // Whether GDAL gives its connection to the GeoPackage `dataset`, through
  // which the tree is written.
  static bool Possible(GDALDataset& dataset);

  // Makes the index of `layer`, which must be empty and have no index yet,
  // and holds its triggers back. Throws std::runtime_error with GDAL's
  // message when GDAL cannot.
  PackedRtree(GDALDataset& dataset, OGRLayer& layer);

  // The box of feature `fid`, as written.
  void add(std::int64_t fid, double minX, double maxX, double minY, double maxY);

  // Writes the tree and puts the triggers back; inside the transaction of
  // the features, so that both are committed together.
  void finish();

 private:
  struct Entry {
    std::int64_t id;
    float box[4];  // minx, maxx, miny, maxy
  };

  void execute(const std::string& sql);

  GDALDataset& dataset_;
  sqlite3* database_;  // GDAL's connection to the file
  std::string name_;   // the rtree's table
  std::vector<std::string> triggers_;
  std::vector<Entry> entries_;
  std::size_t nodeBytes_ = 0;
};

}  // namespace io::detail
