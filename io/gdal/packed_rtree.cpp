/*
 * Loads a spatial index from the bottom up with plain table rows instead of R*Tree insertions. The
 * constructor lets GDAL create the empty index, keeps the SQL of its triggers and drops them.
 * Boxes then gather in memory through add, and nothing of the tree is written until finish sorts
 * them, packs them into nodes level by level and runs the saved trigger SQL again. The calls must
 * come in that order, with finish once, since its row ids would collide a second time. Failures
 * surface as std::runtime_error.
 */
#include "io/gdal/packed_rtree.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "io/gdal/error.h"

namespace io::detail {
namespace {

// SQLite's R*Tree cell: a 64-bit id and four 32-bit floats, big-endian.
constexpr std::size_t kCellBytes = 8 + 4 * 4;

// An SQL identifier, with each inner double quote doubled: a"b becomes "a""b".
std::string quotedName(const std::string& name) {
  std::string quoted = "\"";
  for (const char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + '"';
}

// An SQL string literal, with each inner apostrophe doubled: it's becomes 'it''s'.
std::string quotedText(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + '\'';
}

// A box's bounds as floats that contain it, as SQLite rounds them.
float down(double value) {
  float f = static_cast<float>(value);
  // The cast rounds to the nearest float, which may lie above the value. 0.1 becomes about
  // 0.1000000015, so one step down gives about 0.0999999940; up keeps the first.
  if (static_cast<double>(f) > value)
    f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  return f;
}
float up(double value) {
  float f = static_cast<float>(value);
  if (static_cast<double>(f) < value) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

// The position of (x, y), each in [0, 2^16), along a Hilbert curve.
std::uint64_t hilbert(std::uint32_t x, std::uint32_t y) {
  constexpr std::uint32_t kSide = 1u << 16;
  std::uint64_t d = 0;
  for (std::uint32_t s = kSide / 2; s > 0; s /= 2) {
    const std::uint32_t rx = (x & s) ? 1 : 0, ry = (y & s) ? 1 : 0;
    // Each pass reads one bit of x and y, which picks a quadrant of s * s cells. The quadrants
    // (rx, ry) come in the order (0,0), (0,1), (1,1), (1,0), numbered 0 to 3.
    d += static_cast<std::uint64_t>(s) * s * ((3 * rx) ^ ry);
    // The first and last quadrants are turned so that the curve runs on unbroken from one to the
    // next. Subtracting from kSide - 1 flips the higher bits too, which does no harm as later
    // passes test only lower ones.
    if (ry == 0) {
      if (rx == 1) {
        x = kSide - 1 - x;
        y = kSide - 1 - y;
      }
      std::swap(x, y);
    }
  }
  return d;
}

void putBigEndian(std::string& node, std::size_t at, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) {
    node[at + i] = static_cast<char>((value >> (8 * (bytes - 1 - i))) & 0xFF);
  }
}

// A prepared INSERT of a row of two values: a key and a number or bytes.
class Statement {
 public:
  Statement(sqlite3* database, const std::string& sql) : database_(database) {
    // When this throws, the destructor does not run, but SQLite has left the statement null, so
    // nothing leaks.
    if (sqlite3_prepare_v2(database_, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) {
      fail();
    }
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void insert(std::int64_t key, std::int64_t value) {
    sqlite3_bind_int64(statement_, 1, key);
    sqlite3_bind_int64(statement_, 2, value);
    step();
  }
  void insert(std::int64_t key, const std::string& bytes) {
    sqlite3_bind_int64(statement_, 1, key);
    sqlite3_bind_blob(statement_, 2, bytes.data(), static_cast<int>(bytes.size()),
                      SQLITE_TRANSIENT);
    step();
  }

 private:
  void step() {
    const int done = sqlite3_step(statement_);
    // Reset even after a failure, so that the statement is ready for the next row. Bindings
    // outlive a reset, but both are set anew by each insert.
    sqlite3_reset(statement_);
    if (done != SQLITE_DONE) fail();
  }
  [[noreturn]] void fail() const {
    throw std::runtime_error(std::string("spatial index: ") + sqlite3_errmsg(database_));
  }

  // Borrowed from the dataset, so it is not closed here.
  sqlite3* database_;
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

bool PackedRtree::Possible(GDALDataset& dataset) {
  return dataset.GetInternalHandle("SQLITE_HANDLE") != nullptr;
}

PackedRtree::PackedRtree(GDALDataset& dataset, OGRLayer& layer)
    : dataset_(dataset),
      database_(static_cast<sqlite3*>(dataset.GetInternalHandle("SQLITE_HANDLE"))) {
  if (!database_) throw std::runtime_error("spatial index: GDAL gives no handle of its database");
  const std::string name =
      std::string("rtree_") + layer.GetName() + "_" + layer.GetGeometryColumn();
  name_ = name;
  execute("SELECT CreateSpatialIndex(" + quotedText(layer.GetName()) + ", " +
          quotedText(layer.GetGeometryColumn()) + ")");
  CapturedGdalErrors errors;
  OGRLayer* rows = dataset_.ExecuteSQL(
      ("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = " +
       quotedText(layer.GetName()) + " AND name LIKE " + quotedText(name + "_%"))
          .c_str(),
      nullptr, nullptr);
  if (rows) {
    // The SQL has to be saved before the drops, which remove it from sqlite_master. With the
    // triggers left in place, every feature written would enter the tree as well, and the row ids
    // inserted by finish would collide.
    std::vector<std::string> names;
    for (const auto& row : *rows) {
      names.emplace_back(row->GetFieldAsString(0));
      triggers_.emplace_back(row->GetFieldAsString(1));
    }
    dataset_.ReleaseResultSet(rows);
    for (const std::string& trigger : names) execute("DROP TRIGGER " + quotedName(trigger));
  }
  // SQLite chooses the node size when it creates the tree; the empty root, node 1, already has
  // that length.
  OGRLayer* size = dataset_.ExecuteSQL(
      ("SELECT length(data) FROM " + quotedName(name + "_node") + " WHERE nodeno = 1").c_str(),
      nullptr, nullptr);
  if (size) {
    if (OGRFeatureUniquePtr row{size->GetNextFeature()}) {
      nodeBytes_ = static_cast<std::size_t>(row->GetFieldAsInteger64(0));
    }
    dataset_.ReleaseResultSet(size);
  }
  // A node must hold at least two cells (52 bytes). With one, each level would be as long as the
  // one below and the loop in finish would never reach a single root.
  if (triggers_.empty() || nodeBytes_ < 4 + 2 * kCellBytes) {
    throw std::runtime_error(errors.messagesSince(0, "GDAL made no spatial index to load"));
  }
}

void PackedRtree::add(std::int64_t fid, double minX, double maxX, double minY, double maxY) {
  entries_.push_back({fid, {down(minX), up(maxX), down(minY), up(maxY)}});
}

void PackedRtree::execute(const std::string& sql) {
  CapturedGdalErrors errors;
  OGRLayer* result = dataset_.ExecuteSQL(sql.c_str(), nullptr, nullptr);
  if (result) dataset_.ReleaseResultSet(result);
  // A null result is normal for a statement without rows, so the count of errors decides.
  if (errors.failures() != 0) {
    throw std::runtime_error("spatial index: " + errors.messagesSince(0, ""));
  }
}

void PackedRtree::finish() {
  // Without features, the empty root GDAL made stays as it is, and only the triggers need to
  // return.
  if (!entries_.empty()) {
    // Leaves in the order of the boxes' centres along a Hilbert curve, so
    // that each node covers a compact part of the plane.
    double left = HUGE_VAL, right = -HUGE_VAL, bottom = HUGE_VAL, top = -HUGE_VAL;
    for (const Entry& e : entries_) {
      left = std::min(left, double{e.box[0]});
      right = std::max(right, double{e.box[1]});
      bottom = std::min(bottom, double{e.box[2]});
      top = std::max(top, double{e.box[3]});
    }
    const auto cell = [](double value, double low, double high) {
      const double span = high - low;
      // Without extent along an axis, every box gets cell 0 there, which avoids dividing by zero.
      if (!(span > 0) || !std::isfinite(span)) return std::uint32_t{0};
      const double at = (value - low) / span * 65535.0;
      return static_cast<std::uint32_t>(std::clamp(at, 0.0, 65535.0));
    };
    std::vector<std::pair<std::uint64_t, std::size_t>> order(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      const double x = (double{e.box[0]} + e.box[1]) / 2, y = (double{e.box[2]} + e.box[3]) / 2;
      order[i] = {hilbert(cell(x, left, right), cell(y, bottom, top)), i};
    }
    // Equal curve positions fall back to the index, so the order is the same on every run.
    std::sort(order.begin(), order.end());
    std::vector<Entry> level;
    level.reserve(entries_.size());
    for (const auto& [key, i] : order) level.push_back(entries_[i]);

    // Written through prepared statements on GDAL's own connection, inside
    // its transaction: SQL text of every node's bytes would cost more to
    // parse than the rows cost to write.
    Statement nodes(database_,
                    "INSERT OR REPLACE INTO " + quotedName(name_ + "_node") + " VALUES (?1, ?2)");
    Statement rowids(database_, "INSERT INTO " + quotedName(name_ + "_rowid") + " VALUES (?1, ?2)");
    Statement parents(database_,
                      "INSERT INTO " + quotedName(name_ + "_parent") + " VALUES (?1, ?2)");
    // Each feature's leaf, by the feature's place in `entries_`: its rows
    // then go in the order the features were written, ascending as the
    // table's key does, so that SQLite appends them rather than looking for
    // each one's place.
    std::vector<std::int64_t> leafOf(entries_.size());

    // A node is a 4-byte header and then cells: 1228 bytes hold (1228 - 4) / 24 = 51.
    const std::size_t most = (nodeBytes_ - 4) / kCellBytes;
    std::int64_t nextNode = 2;  // node 1 is the root
    std::string node(nodeBytes_, '\0');
    // Each pass writes one level, leaves first. With 51 cells to a node, 10000 features make 197
    // leaves (nodes 2 to 198), then 4 nodes (199 to 202), then the root with depth 2.
    for (int depth = 0;; ++depth) {
      const std::size_t count = (level.size() + most - 1) / most;
      std::vector<Entry> above;
      above.reserve(count);
      for (std::size_t n = 0; n < count; ++n) {
        const bool root = count == 1;
        const std::int64_t number = root ? 1 : nextNode++;
        // The last node of a level may be part full; clearing keeps the previous node's cells out
        // of it.
        std::fill(node.begin(), node.end(), '\0');
        const std::size_t first = n * most, last = std::min(level.size(), first + most);
        // Only the root records the tree's depth, 0 when it is itself a leaf; other nodes have 0
        // here.
        putBigEndian(node, 0, root ? static_cast<std::uint64_t>(depth) : 0, 2);
        putBigEndian(node, 2, last - first, 2);
        // Starts inside out, so that the first cell sets all four bounds. It becomes this node's
        // cell in the level above, and needs no more rounding, as min and max of floats are exact.
        Entry bounds{number, {HUGE_VALF, -HUGE_VALF, HUGE_VALF, -HUGE_VALF}};
        for (std::size_t i = first; i < last; ++i) {
          const Entry& e = level[i];
          const std::size_t at = 4 + (i - first) * kCellBytes;
          putBigEndian(node, at, static_cast<std::uint64_t>(e.id), 8);
          for (int k = 0; k < 4; ++k) {
            std::uint32_t bits;
            // The float's bit pattern is stored; a conversion to an integer would lose the
            // fraction.
            std::memcpy(&bits, &e.box[k], 4);
            putBigEndian(node, at + 8 + 4 * static_cast<std::size_t>(k), bits, 4);
          }
          bounds.box[0] = std::min(bounds.box[0], e.box[0]);
          bounds.box[1] = std::max(bounds.box[1], e.box[1]);
          bounds.box[2] = std::min(bounds.box[2], e.box[2]);
          bounds.box[3] = std::max(bounds.box[3], e.box[3]);
          if (depth == 0) {
            // Only at depth 0 does level[i] match order[i]; higher up, the ids are node numbers.
            leafOf[order[i].second] = number;
          } else {
            parents.insert(e.id, number);  // the children's numbers ascend
          }
        }
        // Replacing matters for node 1, whose row GDAL's empty index already has.
        nodes.insert(number, node);
        above.push_back(bounds);
      }
      if (count == 1) break;
      level = std::move(above);
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) rowids.insert(entries_[i].id, leafOf[i]);
  }
  // Last, so that the triggers meet a complete tree.
  for (const std::string& trigger : triggers_) execute(trigger);
  triggers_.clear();
}

}  // namespace io::detail
