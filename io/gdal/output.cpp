#include "io/gdal/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "io/gdal/detail/spatial_reference.h"
#include "io/gdal/error.h"
#include "io/gdal/packed_rtree.h"
#include "io/gdal/setup.h"
#include "io/scan/places.h"
#include "io/table/drawing.h"
#include "io/table/end_values.h"

namespace io {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kShapefileTextLimit = 254;  // bytes of a dBASE text field

// There is no default case, so a compiler can still warn of a type that is not listed; kString, or
// a value outside the enum, falls out of the switch to text.
OGRFieldType ogrTypeOf(Field::Type type) {
  switch (type) {
    case Field::Type::kInteger:
      return OFTInteger;
    case Field::Type::kInteger64:
      return OFTInteger64;
    case Field::Type::kReal:
      return OFTReal;
    case Field::Type::kDate:
      return OFTDate;
    case Field::Type::kTime:
      return OFTTime;
    case Field::Type::kDateTime:
      return OFTDateTime;
    case Field::Type::kBinary:
      return OFTBinary;
    case Field::Type::kString:
      break;
  }
  return OFTString;
}

OGRFieldSubType ogrSubtypeOf(Field::Subtype subtype) {
  switch (subtype) {
    case Field::Subtype::kBoolean:
      return OFSTBoolean;
    case Field::Subtype::kInt16:
      return OFSTInt16;
    case Field::Subtype::kFloat32:
      return OFSTFloat32;
    case Field::Subtype::kJson:
      return OFSTJSON;
    case Field::Subtype::kNone:
      break;
  }
  return OFSTNone;
}

// Compares whole words, so "Integer" is not found in a list that has only "Integer64". A null list
// counts as empty. The CPLStringList owns the tokens and frees them.
bool listed(const char* list, std::string_view item) {
  const CPLStringList items(CSLTokenizeString2(list ? list : "", " ", 0));
  for (int i = 0; i < items.size(); ++i) {
    if (item == items[i]) return true;
  }
  return false;
}

CPLStringList listOf(const std::vector<std::string>& options) {
  CPLStringList list;
  for (const std::string& option : options) list.AddString(option.c_str());
  return list;
}

// The numbers 3 and 17 give "3,17"; an empty list gives an empty text.
std::string listText(const std::vector<std::int64_t>& items) {
  std::string text;
  for (const std::int64_t item : items) {
    if (!text.empty()) text += ',';
    text += std::to_string(item);
  }
  return text;
}

class DatasetWriter {
 public:
  DatasetWriter(const GdalOutput& output, const geometry::JoinedLines& lines,
                const SegmentTable& table, const LineAttributes& attributes,
                std::span<const std::size_t> polygonRings)
      : output_(output),
        lines_(lines),
        table_(table),
        attributes_(attributes),
        drawing_{table, lines, false, &attributes, 0, {}, {}, polygonRings} {}

  void write(GDALDriver& driver, const std::string& path) {
    detail::CapturedGdalErrors errors;
    const std::string layerName = OutputLayerName(output_, table_);
    GDALDatasetUniquePtr dataset;
    if (output_.update) {
      const char* const drivers[] = {"GPKG", nullptr};
      dataset.reset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, drivers));
      if (!dataset) fail(errors.messagesSince(0, "GDAL cannot open it to update"));
      replaceLayerOfName(*dataset, layerName, errors);
    } else {
      const CPLStringList datasetOptions = listOf(output_.datasetOptions);
      dataset.reset(driver.Create(path.c_str(), 0, 0, 0, GDT_Unknown, datasetOptions.List()));
      if (!dataset) fail(errors.messagesSince(0, "GDAL cannot create it"));
    }
    shapefile_ = output_.driver == "ESRI Shapefile";
    if (shapefile_) checkEveryVertexHasZAndM();
    const char* types = driver.GetMetadataItem(GDAL_DMD_CREATIONFIELDDATATYPES);
    lists_ = listed(types, "Integer64List");
    types_ = types ? types : "";

    std::optional<OGRSpatialReference> crs;
    try {
      crs = detail::CrsOfTable(table_);
    } catch (const std::runtime_error& error) {
      fail(std::string("the input's CRS cannot be written: ") + error.what());
    }
    const std::vector<std::size_t>& collections = attributes_.collections;
    const OGRwkbGeometryType type =
        OGR_GT_SetModifier(layerGeometryType(), table_.hasZ, table_.hasM);
    // A GeoPackage's spatial index is loaded whole (see packed_rtree.h),
    // where GDAL lets the tool at its database; else GDAL builds it.
    // The user's layer options first: the tool's own yield to them.
    CPLStringList layerOptions = listOf(output_.layerOptions);
    const auto setOwn = [&layerOptions](const char* key, const std::string& value) {
      if (!layerOptions.FetchNameValue(key)) layerOptions.SetNameValue(key, value.c_str());
    };
    // A SPATIAL_INDEX the user gives is GDAL's to follow.
    const bool packedIndex = output_.driver == "GPKG" &&
                             !layerOptions.FetchNameValue("SPATIAL_INDEX") &&
                             detail::PackedRtree::Possible(*dataset);
    if (packedIndex) setOwn("SPATIAL_INDEX", "NO");
    if (output_.driver == "GPKG") {
      // The feature ids are the tool's own: an input field named as GDAL's FID
      // column would otherwise become it, and a feature in two polylines a
      // repeated id. The geometry column likewise takes a name no field has.
      setOwn("FID", attributes_.names.fid);
      setOwn("GEOMETRY_NAME", attributes_.names.geometry);
    }
    // Text in UTF-8, which holds every character, with a .cpg that says so;
    // GDAL's default code page would write '?' for what it lacks.
    if (shapefile_) setOwn("ENCODING", "UTF-8");
    OGRLayer* layer =
        dataset->CreateLayer(layerName.c_str(), crs ? &*crs : nullptr, type, layerOptions.List());
    if (!layer) fail(errors.messagesSince(0, "GDAL cannot create the layer"));
    createFields(*layer, errors);
    // GDAL makes a GeoPackage's table only when something first needs it (the
    // spatial index, a feature): made here, a failure (SQLite's "too many
    // columns", say) is told as the table's, not as that later step's.
    if (output_.driver == "GPKG") {
      const std::size_t before = errors.failures();
      if (layer->SyncToDisk() != OGRERR_NONE || errors.failures() != before) {
        fail("layer " + scan::Quoted(layerName) +
             ": GDAL cannot make its table: " + errors.messagesSince(before, "no reason given"));
      }
    }

    const bool transaction =
        dataset->TestCapability(ODsCTransactions) && dataset->StartTransaction() == OGRERR_NONE;
    std::optional<detail::PackedRtree> index;
    if (packedIndex) {
      try {
        index.emplace(*dataset, *layer);
      } catch (const std::runtime_error& error) {
        fail(error.what());
      }
    }
    // One feature per item (a line or a polygon), or per collection with the
    // attributes of its first item.
    // One feature object for all, each of its fields set anew every time.
    const std::size_t count = CollectionCount(drawing_);
    const OGRFeatureUniquePtr feature(OGRFeature::CreateFeature(layer->GetLayerDefn()));
    for (std::size_t item = 0; item < count; ++item) {
      const std::size_t before = errors.failures();
      const auto [first, last] = ItemsOf(drawing_, item);
      feature->SetFID(OGRNullFID);  // the last one's, else
      setFields(*feature, first);
      OGREnvelope box;
      feature->SetGeometryDirectly(geometryOf(first, last, box).release());
      if (layer->CreateFeature(feature.get()) != OGRERR_NONE || errors.failures() != before) {
        const char* kind = !collections.empty()         ? "collection "
                           : IsPolygon(drawing_, first) ? "polygon "
                                                        : "polyline ";
        fail(kind + std::to_string(item) + ": " + errors.messagesSince(before, "not written"));
      }
      if (index) index->add(feature->GetFID(), box.MinX, box.MaxX, box.MinY, box.MaxY);
    }
    if (index) {
      try {
        index->finish();
      } catch (const std::runtime_error& error) {
        fail(error.what());
      }
    }
    if (transaction && dataset->CommitTransaction() != OGRERR_NONE) {
      fail(errors.messagesSince(0, "GDAL cannot commit the features"));
    }
    const std::size_t beforeClose = errors.failures();
    dataset.reset();  // closing writes what GDAL still holds
    if (errors.failures() != beforeClose) fail(errors.messagesSince(beforeClose, "cannot close"));
  }

 private:
  // The layer this update replaces goes first, so that the new one takes its
  // name; the name is compared as GeoPackage compares table names.
  void replaceLayerOfName(GDALDataset& dataset, const std::string& name,
                          detail::CapturedGdalErrors& errors) const {
    for (int i = 0; i < dataset.GetLayerCount(); ++i) {
      if (!SameNameAsciiCaseAside(dataset.GetLayer(i)->GetName(), name)) continue;
      if (dataset.DeleteLayer(i) != OGRERR_NONE) {
        fail(errors.messagesSince(0, "GDAL cannot replace its layer " + name));
      }
      return;
    }
  }

  [[noreturn]] void fail(const std::string& message) const {
    throw std::runtime_error(output_.path + ": " + message);
  }

  // A Shapefile has no missing Z or M (GDAL 3.6, at least up to 3.6.2,
  // refuses NaN there): a vertex without one, from an input that mixes lines
  // with and without, is an error that says so rather than a made-up value.
  void checkEveryVertexHasZAndM() const {
    // Goes through Z and then M, skipping one the table lacks; the tuples hold pointers so that
    // the value arrays are not copied. NaN marks a missing value. sources[v] leads from a joined
    // vertex to its place in the table. The vertex number told counts from the start of its line:
    // with an offset of 10, v = 12 is vertex 2.
    for (const auto& [has, values, name] :
         {std::tuple{table_.hasZ, &table_.z, "Z"}, std::tuple{table_.hasM, &table_.m, "M"}}) {
      if (!has) continue;
      for (std::size_t line = 0; line < lines_.size(); ++line) {
        for (std::size_t v = lines_.offsets[line]; v < lines_.offsets[line + 1]; ++v) {
          if (!std::isnan((*values)[lines_.sources[v]])) continue;
          fail(std::string("polyline ") + std::to_string(line) + ", vertex " +
               std::to_string(v - lines_.offsets[line]) + ": has no " + name +
               " (the input mixes lines with and without " + name +
               "), which a Shapefile cannot leave out; write a GeoPackage or FlatGeobuf instead");
        }
      }
    }
  }

  // Makes the attribute fields in order and then the two provenance fields. setFields fills them
  // by position, so a field added, skipped or moved here needs the same change there.
  void createFields(OGRLayer& layer, const detail::CapturedGdalErrors& errors) {
    for (std::size_t i = 0; i < attributes_.fields.size(); ++i) {
      const Field& field = attributes_.fields[i];
      // A type the format lacks is text (a Shapefile's date and time: the ISO
      // 8601 text, rather than the date alone), binary then its hex digits.
      const OGRFieldType type = ogrTypeOf(field.type);
      const bool asText = !listed(types_.c_str(), OGRFieldDefn::GetFieldTypeName(type));
      const bool hex = asText && field.type == Field::Type::kBinary;
      OGRFieldDefn definition(field.name.c_str(), asText ? OFTString : type);
      definition.SetSubType(ogrSubtypeOf(field.subtype));
      definition.SetWidth(field.width);
      definition.SetPrecision(field.precision);
      if (shapefile_ && definition.GetType() == OFTString) {
        // The declared width where it holds every value; dBASE needs one.
        const std::size_t needed = textWidth(field.name, [&](std::size_t line) {
          const auto* text = std::get_if<std::string>(&attributes_.rows[line][i]);
          // Hex doubles the length: 100 bytes of binary need 200, and 128 need 256, which is over
          // the limit. A value that is not a string counts as 0.
          return text ? (hex ? 2 * text->size() : text->size()) : 0;
        });
        // The larger of what the values need and what was declared, the latter brought into 0 to
        // 254. With a longest value of 12 bytes, a declared 80 stays 80, a declared 0 gives 12 and
        // a declared 300 gives 254.
        definition.SetWidth(static_cast<int>(std::max<std::size_t>(
            needed, std::min<std::size_t>(static_cast<std::size_t>(std::max(field.width, 0)),
                                          kShapefileTextLimit))));
      }
      create(layer, definition, errors);
    }
    if (attributes_.provenance) {
      for (const auto& column : {std::pair{&attributes_.names.fids, &attributes_.fids},
                                 std::pair{&attributes_.names.segments, &attributes_.segments}}) {
        const std::string& name = *column.first;
        const auto* items = column.second;
        // Where the format has no integer lists, the numbers are stored as comma-separated text,
        // and setFields makes the same choice by lists_.
        OGRFieldDefn definition(name.c_str(), lists_ ? OFTInteger64List : OFTString);
        if (shapefile_) {
          definition.SetWidth(static_cast<int>(
              textWidth(name, [&](std::size_t line) { return listText((*items)[line]).size(); })));
        }
        create(layer, definition, errors);
      }
    }
  }

  void create(OGRLayer& layer, OGRFieldDefn& definition, const detail::CapturedGdalErrors& errors) {
    const std::size_t before = errors.failures();
    if (layer.CreateField(&definition) != OGRERR_NONE) {
      fail("field " + scan::Quoted(definition.GetNameRef()) + ": " +
           errors.messagesSince(before, "GDAL cannot create it"));
    }
  }

  // The width a Shapefile text field needs; longer than dBASE allows is an
  // error rather than a value cut short.
  template <typename Length>
  std::size_t textWidth(const std::string& name, Length length) const {
    std::size_t width = 1;
    for (std::size_t line = 0; line < ItemCount(drawing_); ++line) {
      width = std::max(width, length(line));
      if (width > kShapefileTextLimit) {
        fail("field " + scan::Quoted(name) + " of polyline " + std::to_string(line) + " needs " +
             std::to_string(width) + " bytes; a Shapefile holds " +
             std::to_string(kShapefileTextLimit) + " (write a GeoPackage instead)");
      }
    }
    return width;
  }

  void setFields(OGRFeature& feature, std::size_t line) const {
    int at = 0;
    for (std::size_t i = 0; i < attributes_.fields.size(); ++i, ++at) {
      const FieldValue& value = attributes_.rows[line][i];
      if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        feature.SetField(at, static_cast<GIntBig>(*integer));
      } else if (const auto* real = std::get_if<double>(&value)) {
        feature.SetField(at, *real);
      } else if (const auto* text = std::get_if<std::string>(&value)) {
        if (attributes_.fields[i].type != Field::Type::kBinary) {
          feature.SetField(at, text->c_str());
        } else if (feature.GetFieldDefnRef(at)->GetType() == OFTBinary) {
          feature.SetField(at, static_cast<int>(text->size()),
                           reinterpret_cast<const GByte*>(text->data()));
        } else {
          feature.SetField(at, scan::HexOf(*text).c_str());
        }
      } else {
        feature.SetFieldNull(at);
      }
    }
    if (attributes_.provenance) {
      for (const auto* items : {&attributes_.fids[line], &attributes_.segments[line]}) {
        if (lists_) {
          static_assert(sizeof(GIntBig) == sizeof(std::int64_t));
          feature.SetField(at++, static_cast<int>(items->size()),
                           reinterpret_cast<const GIntBig*>(items->data()));
        } else {
          feature.SetField(at++, listText(*items).c_str());
        }
      }
    }
  }

  // The layer's geometry type: what every feature has, or any geometry where
  // polygons and the lines left over are side by side.
  OGRwkbGeometryType layerGeometryType() const {
    const bool multi = !attributes_.collections.empty();
    if (!HasPolygons(drawing_)) return multi ? wkbMultiLineString : wkbLineString;
    if (ItemCount(drawing_) > PolygonCount(drawing_)) return wkbUnknown;
    return multi ? wkbMultiPolygon : wkbPolygon;
  }

  // The geometry of items [first, last): one line or polygon, or (from a
  // collection) a multi-part one of all of them.
  std::unique_ptr<OGRGeometry> geometryOf(std::size_t first, std::size_t last, OGREnvelope& box) {
    const bool polygons = IsPolygon(drawing_, first);
    const auto one = [&](std::size_t item) -> std::unique_ptr<OGRGeometry> {
      const auto [firstRing, lastRing] = PartsOf(drawing_, item);
      if (!polygons) return lineString(firstRing, box);
      auto polygon = std::make_unique<OGRPolygon>();
      for (std::size_t ring = firstRing; ring < lastRing; ++ring) {
        polygon->addRingDirectly(lineString<OGRLinearRing>(ring, box).release());
      }
      return polygon;
    };
    if (attributes_.collections.empty()) return one(first);
    std::unique_ptr<OGRGeometryCollection> multi;
    if (polygons) {
      multi = std::make_unique<OGRMultiPolygon>();
    } else {
      multi = std::make_unique<OGRMultiLineString>();
    }
    for (std::size_t item = first; item < last; ++item) {
      multi->addGeometryDirectly(one(item).release());
    }
    return multi;
  }

  // The line's vertices, copied in bulk; `box` grows to take them in.
  template <typename Curve = OGRLineString>
  std::unique_ptr<Curve> lineString(std::size_t line, OGREnvelope& box) {
    const std::size_t first = lines_.offsets[line], last = lines_.offsets[line + 1];
    points_.resize(last - first);
    if (table_.hasZ) z_.resize(last - first);
    if (table_.hasM) m_.resize(last - first);
    for (std::size_t v = first; v < last; ++v) {
      const geometry::Coord& p = lines_.points[v];
      points_[v - first] = OGRRawPoint(p.x, p.y);
      box.Merge(p.x, p.y);
      if (table_.hasZ) z_[v - first] = ZOfVertex(table_, lines_, v);
      if (table_.hasM) m_[v - first] = MOfVertex(table_, lines_, v);
    }
    auto result = std::make_unique<Curve>();
    const int size = static_cast<int>(points_.size());
    if (table_.hasZ && table_.hasM) {
      result->setPoints(size, points_.data(), z_.data(), m_.data());
    } else if (table_.hasZ) {
      result->setPoints(size, points_.data(), z_.data());
    } else if (table_.hasM) {
      result->setPointsM(size, points_.data(), m_.data());
    } else {
      result->setPoints(size, points_.data());
    }
    return result;
  }

  const GdalOutput& output_;
  const geometry::JoinedLines& lines_;
  const SegmentTable& table_;
  const LineAttributes& attributes_;
  const Drawing drawing_;  // the items and collections the features are made of
  bool shapefile_ = false;
  bool lists_ = false;  // the format has integer lists
  std::string types_;   // the field types the format has, by GDAL's names
  // A line's vertices on their way to GDAL, kept from line to line.
  std::vector<OGRRawPoint> points_;
  std::vector<double> z_, m_;
};

// A Shapefile's files besides .shp, .shx and .dbf that an older dataset of the
// same name may have left; they would describe the new one wrongly.
constexpr const char* kShapefileSidecars[] = {".prj", ".cpg", ".qix", ".sbn", ".sbx", ".qpj"};

// Whether another process holds a lock on `file`, as SQLite does on a
// GeoPackage's -shm file while it has the database open in WAL mode.
bool heldOpen(const std::string& file) {
  // A file that is missing or cannot be opened counts as not held.
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe {};
  // A write lock conflicts with read locks and write locks alike, so asking about one finds both.
  // F_GETLK takes no lock: it sets l_type to F_UNLCK when nothing stands in the way. Locks of this
  // process itself are not reported.
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;  // l_start and l_len 0: the whole file
  const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  // Closing a descriptor drops the locks this process holds on that file, a POSIX rule, so this
  // must not be called while the process itself has the database open.
  return held;
}

}  // namespace

void WriteGdal(const GdalOutput& output, const geometry::JoinedLines& lines,
               const SegmentTable& table, const LineAttributes& attributes, const std::string& file,
               std::span<const std::size_t> polygonRings) {
  detail::RegisterGdalDrivers();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(output.driver.c_str());
  if (!driver) throw std::runtime_error(output.path + ": GDAL has no driver " + output.driver);
  DatasetWriter writer(output, lines, table, attributes, polygonRings);
  writer.write(*driver, file);
}

std::string OutputLayerName(const GdalOutput& output, const SegmentTable& table) {
  if (!output.layer.empty()) return output.layer;
  std::string name = table.layer;
  if (name.empty()) {
    name = fs::path(output.path).filename().string();
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
  }
  if (output.driver == "GPKG" && name.size() >= 4 &&
      CPLString(name.substr(0, 4)).tolower() == "gpkg") {
    name = "polylines";
  }
  return name;
}

std::vector<std::string> GeoPackageTables(const std::string& path) {
  detail::RegisterGdalDrivers();
  detail::CapturedGdalErrors errors;
  const char* const drivers[] = {"GPKG", nullptr};
  // Attribute tables that are no layer of GDAL's are tables all the same.
  const char* const options[] = {"LIST_ALL_TABLES=YES", nullptr};
  GDALDatasetUniquePtr dataset(
      GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, options));
  std::vector<std::string> tables;
  if (!dataset) return tables;
  for (int i = 0; i < dataset->GetLayerCount(); ++i)
    tables.emplace_back(dataset->GetLayer(i)->GetName());
  return tables;
}

// Only names the files; removing them is left to the caller. A GeoPackage's three are listed
// whether they exist or not, and a driver other than these two gives an empty list.
std::vector<std::string> StaleCompanions(const std::string& driver, const std::string& name,
                                         const std::string& madeFolder) {
  std::vector<std::string> stale;
  if (driver == "GPKG") {
    // Left by a program that crashed or was killed: SQLite would replay the
    // old log onto the new file.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) stale.push_back(name + suffix);
  }
  if (driver == "ESRI Shapefile") {
    for (const char* extension : kShapefileSidecars) {
      // For "roads.shp" and ".prj" this is "roads.prj". It is stale only if the new dataset made
      // no file of that name; otherwise the new one takes its place.
      const std::string old = fs::path(name).replace_extension(extension).string();
      if (!fs::exists(fs::path(madeFolder) / old)) stale.push_back(old);
    }
  }
  return stale;
}

// For other drivers the answer is false without looking at a file.
bool HeldOpenElsewhere(const std::string& driver, const std::string& target) {
  return driver == "GPKG" && heldOpen(target + "-shm");
}

}  // namespace io
