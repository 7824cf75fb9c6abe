/*
 * Turns the lines of a vector dataset that GDAL opens into one SegmentTable of two-point segments.
 * ReadGdalTable opens the dataset, from disk or from bytes in memory, picks the layers and hands
 * them in turn to a single TableReader, which merges their fields by name and their geometry into
 * the same parallel arrays. The layers must therefore agree on a coordinate reference system, and
 * finish has to follow the last of them, since later layers can add columns that earlier rows
 * lack. Z values of a DXF are settled at the very end, when the whole drawing is known.
 */
#include "cli/gdal_read.h"

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>

#include "cli/dxf_binary.h"
#include "cli/gdal_error.h"
#include "cli/gdal_setup.h"
#include "cli/output_file.h"
#include "cli/readers.h"

namespace cli {
namespace {

constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

// The bytes of a file in GDAL's memory file system, which GDAL reads like a
// file on disk; the file is removed with this object.
class MemoryFile {
 public:
  // FALSE leaves the buffer with content_, so GDAL reads these very bytes and content_ must not
  // change while the file exists. Closing the handle does not remove the file, which stays under
  // its path until VSIUnlink.
  MemoryFile(std::string path, std::string content)
      : path_(std::move(path)), content_(std::move(content)) {
    VSIFCloseL(VSIFileFromMemBuffer(path_.c_str(), reinterpret_cast<GByte*>(content_.data()),
                                    static_cast<vsi_l_offset>(content_.size()), FALSE));
  }
  ~MemoryFile() { VSIUnlink(path_.c_str()); }
  // A copy would unlink the same path a second time; deleting the copy also rules out an implicit
  // move, which could shift the bytes GDAL points at.
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string content_;
};

// Enough of a file to tell binary DXF; empty when it cannot be read (opening
// it then says why).
std::string firstBytesOf(const std::string& path) {
  // A file shorter than 64 bytes sets the fail bit, but gcount still tells how much arrived: 10
  // for a 10-byte file, 0 for one that did not open.
  std::ifstream in(path, std::ios::binary);
  std::string head(64, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return head;
}

// GDAL gives DXF lines Z whether the drawing has any, and some entities none;
// as the tool's own DXF reader does, an absent Z is 0, and a drawing whose Z
// are all 0 is 2-D.
void settleDxfZ(SegmentTable& table) {
  if (!table.hasZ) return;
  bool flat = true;
  // NaN becomes 0 before the test, so {0, NaN} turns into {0, 0} and loses its Z, while {NaN, 5}
  // turns into {0, 5} and stays 3-D. The loop runs on after the first height because later NaN
  // still need replacing.
  for (double& z : table.z) {
    if (std::isnan(z)) z = 0;
    flat = flat && z == 0;
  }
  if (flat) {
    table.hasZ = false;
    table.z.clear();
  }
}

// Judges a layer by its declared type. Unknown and collection types pass because their features
// may still hold lines; flattening drops the Z and M flags, so a LineString with Z counts as a
// LineString.
bool geometryTypeCanHoldLines(OGRwkbGeometryType type) {
  const OGRwkbGeometryType flat = wkbFlatten(type);
  return flat == wkbUnknown || flat == wkbGeometryCollection ||
         OGR_GT_IsSubClassOf(flat, wkbCurve) || OGR_GT_IsSubClassOf(flat, wkbMultiCurve);
}

Field fieldOf(const OGRFieldDefn& definition) {
  Field field;
  field.name = definition.GetNameRef();
  field.width = definition.GetWidth();
  field.precision = definition.GetPrecision();
  switch (definition.GetType()) {
    case OFTInteger:
      field.type = Field::Type::kInteger;
      break;
    case OFTInteger64:
      field.type = Field::Type::kInteger64;
      break;
    case OFTReal:
      field.type = Field::Type::kReal;
      break;
    case OFTDate:
      field.type = Field::Type::kDate;
      break;
    case OFTTime:
      field.type = Field::Type::kTime;
      break;
    case OFTDateTime:
      field.type = Field::Type::kDateTime;
      break;
    default:  // text, lists and binary as their text
      field.type = Field::Type::kString;
      // A width declared for a list or binary value does not measure the text it becomes; 0 means
      // no set width.
      if (definition.GetType() != OFTString) field.width = 0;
      break;
  }
  switch (definition.GetSubType()) {
    case OFSTBoolean:
      field.subtype = Field::Subtype::kBoolean;
      break;
    case OFSTInt16:
      field.subtype = Field::Subtype::kInt16;
      break;
    case OFSTFloat32:
      field.subtype = Field::Subtype::kFloat32;
      break;
    default:
      break;
  }
  return field;
}

// The caller passes the table's type, not the layer's: where two layers share a field name, the
// type seen first rules and the later layer's values are converted to it. Unset and null fields
// give a default FieldValue.
FieldValue valueOf(const OGRFeature& feature, int index, Field::Type type) {
  if (!feature.IsFieldSetAndNotNull(index)) return {};
  switch (type) {
    case Field::Type::kInteger:
    case Field::Type::kInteger64:
      return static_cast<std::int64_t>(feature.GetFieldAsInteger64(index));
    case Field::Type::kReal:
      return feature.GetFieldAsDouble(index);
    default:
      return std::string(feature.GetFieldAsString(index));
  }
}

class TableReader {
 public:
  TableReader(const std::string& name, bool strict, ReadResult& result)
      : name_(name), strict_(strict), table_(result.table), skipped_(result.skipped) {}

  // Appends one layer to the table. A feature gets a row only if it yields a segment, and
  // featureIds and values grow together, so the numbers in table_.feature index both.
  void readLayer(OGRLayer& layer, const GdalReadOptions& options) {
    layerName_ = layer.GetName();
    takeCrs(layer);
    OGRFeatureDefn& definition = *layer.GetLayerDefn();
    // Where each of the layer's fields goes in the table, by name across layers.
    std::vector<std::size_t> column(static_cast<std::size_t>(definition.GetFieldCount()));
    std::vector<const char*> ignored;
    std::vector<int> wanted;
    for (int i = 0; i < definition.GetFieldCount(); ++i) {
      const Field field = fieldOf(*definition.GetFieldDefn(i));
      const auto known = std::find_if(table_.fields.begin(), table_.fields.end(),
                                      [&](const Field& f) { return f.name == field.name; });
      // For a new name find_if returns end(), whose offset is the index push_back then fills. With
      // a and b in the table, a layer with b and c maps to columns 1 and 2. The offset is taken
      // first because push_back can invalidate the iterator.
      column[static_cast<std::size_t>(i)] = static_cast<std::size_t>(known - table_.fields.begin());
      if (known == table_.fields.end()) table_.fields.push_back(field);
      // A field outside onlyFields keeps its column but is not fetched. An absent list fetches all
      // fields, an empty one none.
      if (options.onlyFields && std::find(options.onlyFields->begin(), options.onlyFields->end(),
                                          field.name) == options.onlyFields->end()) {
        ignored.push_back(definition.GetFieldDefn(i)->GetNameRef());
      } else {
        wanted.push_back(i);
      }
    }
    ignored.push_back("OGR_STYLE");
    ignored.push_back(nullptr);
    layer.SetIgnoredFields(ignored.data());
    layer.ResetReading();

    std::int64_t position = 0;
    detail::CapturedGdalErrors errors;
    for (;;) {
      // GetNextFeature returns null at the end of a layer and on failure alike. Comparing the
      // failure count before the null test keeps a broken file from passing as a short one.
      const std::size_t failuresBefore = errors.failures();
      OGRFeatureUniquePtr feature(layer.GetNextFeature());
      if (errors.failures() != failuresBefore) {
        fail(lastFid_ ? "the feature after FID " + std::to_string(*lastFid_) : "its first feature",
             errors.messagesSince(failuresBefore, "cannot read"));
      }
      if (!feature) break;
      const GIntBig fid = feature->GetFID();
      lastFid_ = fid == OGRNullFID ? position : fid;
      ++position;
      const std::size_t segmentsBefore = table_.segments.size();
      // The row this feature will have if it yields segments. A point yields none, so no row is
      // made and the next feature takes the same index.
      const std::size_t index = table_.values.size();
      if (const OGRGeometry* geometry = feature->GetGeometryRef()) addGeometry(*geometry, index);
      if (table_.segments.size() == segmentsBefore) continue;  // no feature of the output
      table_.featureIds.push_back(*lastFid_);
      auto& row = table_.values.emplace_back(table_.fields.size());
      for (const int i : wanted) {
        const std::size_t to = column[static_cast<std::size_t>(i)];
        row[to] = valueOf(*feature, i, table_.fields[to].type);
      }
    }
  }

  void finish() {
    for (auto& row : table_.values) row.resize(table_.fields.size());
  }

 private:
  [[noreturn]] void fail(const std::string& where, const std::string& message) const {
    throw InputError(name_ + ": layer " + layerName_ + ": " + where + ": " + message);
  }

  // The first layer sets the reference system, and having none counts as a choice: a layer without
  // one after a layer with one is an error. crsTaken_ tells "no layer yet" from "the first had
  // none", which an empty firstCrs_ cannot.
  void takeCrs(OGRLayer& layer) {
    const OGRSpatialReference* crs = layer.GetSpatialRef();
    std::string wkt;
    if (crs) {
      char* text = nullptr;
      const char* const wkt2[] = {"FORMAT=WKT2_2018", nullptr};
      if (crs->exportToWkt(&text, wkt2) == OGRERR_NONE && text) wkt = text;
      CPLFree(text);
    }
    if (!crsTaken_) {
      table_.crsWkt = wkt;
      crsLayer_ = layerName_;
      crsTaken_ = true;
      if (crs) firstCrs_.emplace(*crs);
      return;
    }
    const bool same = (!crs && !firstCrs_) || (crs && firstCrs_ && crs->IsSame(&*firstCrs_));
    if (!same) {
      throw InputError(name_ + ": layers " + crsLayer_ + " and " + layerName_ +
                       " have different coordinate reference systems; pick one with --layer");
    }
  }

  // Walks collections recursively, giving the parts the same feature index. A multipolygon is a
  // collection too, so its polygons are skipped or refused one by one.
  void addGeometry(const OGRGeometry& geometry, std::size_t feature) {
    const OGRwkbGeometryType type = wkbFlatten(geometry.getGeometryType());
    if (type == wkbLineString || type == wkbLinearRing) {
      addCurve(*geometry.toLineString(), feature);
    } else if (type == wkbCircularString || type == wkbCompoundCurve) {
      // Arcs become chords, so these segments approximate the curve. CurveToLine returns a new
      // object that the caller must free.
      const std::unique_ptr<OGRLineString> straight(geometry.toCurve()->CurveToLine());
      if (straight) addCurve(*straight, feature);
    } else if (OGR_GT_IsSubClassOf(type, wkbGeometryCollection)) {
      for (const OGRGeometry* part : *geometry.toGeometryCollection()) {
        addGeometry(*part, feature);
      }
    } else {
      // Points, areas and surfaces hold no lines.
      const char* typeName = OGRToOGCGeomType(type);
      if (strict_) {
        fail("FID " + std::to_string(*lastFid_),
             std::string(typeName) + " is not a line (--strict takes lines only)");
      }
      skipped_.add(typeName);
    }
  }

  // n vertices give n - 1 segments, so a curve with fewer than two adds none. z and m, when
  // present, hold two values per segment, start then end, in the order of segments.
  void addCurve(const OGRSimpleCurve& curve, std::size_t feature) {
    const int count = curve.getNumPoints();
    const bool z = curve.Is3D(), m = curve.IsMeasured();
    if (z && !table_.hasZ) {
      table_.hasZ = true;
      // Segments read before the first Z need placeholders to keep the arrays aligned: after 3
      // flat segments this writes 6 NaN.
      table_.z.assign(2 * table_.segments.size(), kNoValue);
    }
    if (m && !table_.hasM) {
      table_.hasM = true;
      table_.m.assign(2 * table_.segments.size(), kNoValue);
    }
    for (int i = 0; i < count; ++i) {
      if (!std::isfinite(curve.getX(i)) || !std::isfinite(curve.getY(i))) {
        fail("FID " + std::to_string(*lastFid_),
             "vertex " + std::to_string(i) + " is not a finite point");
      }
    }
    for (int i = 1; i < count; ++i) {
      table_.segments.push_back({{geometry::Coord{curve.getX(i - 1), curve.getY(i - 1)},
                                  geometry::Coord{curve.getX(i), curve.getY(i)}}});
      table_.feature.push_back(feature);
      if (table_.hasZ) {
        // Vertices with Z 1, 2, 3 give two segments and the values 1, 2, 2, 3. A curve without Z
        // in a table that has it adds NaN instead.
        table_.z.push_back(z ? curve.getZ(i - 1) : kNoValue);
        table_.z.push_back(z ? curve.getZ(i) : kNoValue);
      }
      if (table_.hasM) {
        table_.m.push_back(m ? curve.getM(i - 1) : kNoValue);
        table_.m.push_back(m ? curve.getM(i) : kNoValue);
      }
    }
  }

  const std::string& name_;
  bool strict_;
  SegmentTable& table_;
  SkippedGeometries& skipped_;
  std::string layerName_;
  std::optional<std::int64_t> lastFid_;
  bool crsTaken_ = false;
  std::string crsLayer_;
  std::optional<OGRSpatialReference> firstCrs_;
};

}  // namespace

ReadResult ReadGdalTable(const std::string& path, const std::string& name,
                         const GdalReadOptions& options) {
  detail::RegisterGdalDrivers();
  detail::CapturedGdalErrors errors;

  // Standard input, and a binary DXF as its ASCII text, are read from memory.
  std::optional<MemoryFile> memory;
  std::string openPath = path;
  if (path == "-" || (options.driver == "DXF" && IsBinaryDxf(firstBytesOf(path)))) {
    std::string bytes = ReadWholeFile(path);
    if (IsBinaryDxf(bytes)) {
      try {
        bytes = AsciiDxfOfBinary(bytes);
      } catch (const std::runtime_error& error) {
        throw InputError(name + ": " + error.what());
      }
    }
    static std::size_t files = 0;
    memory.emplace("/vsimem/polyjoin-input-" + std::to_string(++files) +
                       (options.driver == "DXF" ? ".dxf" : ""),
                   std::move(bytes));
    openPath = memory->path();
  }
  const char* const drivers[] = {options.driver.c_str(), nullptr};
  // Declared after memory, so the dataset is closed before its file is unlinked. A null driver
  // list lets GDAL try its registered drivers; otherwise the list allows just one.
  GDALDatasetUniquePtr dataset(GDALDataset::Open(openPath.c_str(),
                                                 GDAL_OF_VECTOR | GDAL_OF_READONLY,
                                                 options.driver.empty() ? nullptr : drivers));
  if (!dataset) {
    throw InputError(name + ": " +
                     errors.messagesSince(0, "GDAL cannot open it as a vector dataset"));
  }

  std::vector<OGRLayer*> layers;  // owned by the dataset
  // Named layers are read whatever their declared type and in the order given, which decides whose
  // reference system and field types come first.
  if (options.layers.empty()) {
    for (OGRLayer* layer : dataset->GetLayers()) {
      if (geometryTypeCanHoldLines(layer->GetGeomType())) layers.push_back(layer);
    }
  } else {
    for (const std::string& wanted : options.layers) {
      OGRLayer* layer = dataset->GetLayerByName(wanted.c_str());
      if (!layer) {
        std::string known;
        for (OGRLayer* other : dataset->GetLayers()) {
          known += (known.empty() ? "" : ", ") + std::string(other->GetName());
        }
        throw InputError(name + ": no layer '" + wanted + "'; its layers are " +
                         (known.empty() ? "none" : known));
      }
      layers.push_back(layer);
    }
  }

  ReadResult result;
  TableReader reader(name, options.strict, result);
  for (OGRLayer* layer : layers) reader.readLayer(*layer, options);
  reader.finish();
  // Asks the dataset which driver opened it, since with an empty options.driver GDAL may have
  // picked DXF itself. It waits for the last layer because one height anywhere keeps the whole
  // drawing 3-D.
  if (std::string_view(dataset->GetDriver()->GetDescription()) == "DXF") settleDxfZ(result.table);
  return result;
}

}  // namespace cli
