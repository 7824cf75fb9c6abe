#include "io/gdal/output.h"

#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "cli/output_file.h"
#include "io/end_values.h"
#include "io/gdal/error.h"
#include "io/gdal/setup.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kShapefileTextLimit = 254;  // bytes of a dBASE text field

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
    case Field::Subtype::kNone:
      break;
  }
  return OFSTNone;
}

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
                const SegmentTable& table, const LineAttributes& attributes)
      : output_(output), lines_(lines), table_(table), attributes_(attributes) {}

  void write(GDALDriver& driver, const std::string& path) {
    detail::CapturedGdalErrors errors;
    errors.ignoreWarning("No SRS set on layer");  // GeoJSON sequences, on purpose (see below)
    GDALDatasetUniquePtr dataset(driver.Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!dataset) fail(errors.messagesSince(0, "GDAL cannot create it"));
    shapefile_ = output_.driver == "ESRI Shapefile";
    const char* types = driver.GetMetadataItem(GDAL_DMD_CREATIONFIELDDATATYPES);
    lists_ = types && std::string_view(types).find("Integer64List") != std::string_view::npos;

    std::optional<OGRSpatialReference> crs;
    // GeoJSON sequences hold WGS 84 only, and GDAL would reproject to it; the
    // coordinates are rather written as they are, without a CRS.
    if (!table_.crsWkt.empty() && output_.driver != "GeoJSONSeq") {
      crs.emplace();
      if (crs->importFromWkt(table_.crsWkt.c_str()) != OGRERR_NONE) {
        fail(errors.messagesSince(0, "the input's CRS cannot be written"));
      }
      crs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    }
    const OGRwkbGeometryType type = OGR_GT_SetModifier(wkbLineString, table_.hasZ, table_.hasM);
    OGRLayer* layer = dataset->CreateLayer(output_.layer.c_str(), crs ? &*crs : nullptr, type,
                                           nullptr);  // owned by the dataset
    if (!layer) fail(errors.messagesSince(0, "GDAL cannot create the layer"));
    createFields(*layer, errors);

    const bool transaction =
        dataset->TestCapability(ODsCTransactions) && dataset->StartTransaction() == OGRERR_NONE;
    for (std::size_t line = 0; line < lines_.size(); ++line) {
      const std::size_t before = errors.failures();
      OGRFeatureUniquePtr feature(OGRFeature::CreateFeature(layer->GetLayerDefn()));
      setFields(*feature, line);
      feature->SetGeometryDirectly(lineString(line).release());
      if (layer->CreateFeature(feature.get()) != OGRERR_NONE || errors.failures() != before) {
        fail("line " + std::to_string(line) + ": " + errors.messagesSince(before, "not written"));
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
  [[noreturn]] void fail(const std::string& message) const {
    throw std::runtime_error(output_.path + ": " + message);
  }

  void createFields(OGRLayer& layer, const detail::CapturedGdalErrors& errors) {
    for (std::size_t i = 0; i < attributes_.fields.size(); ++i) {
      const Field& field = attributes_.fields[i];
      OGRFieldDefn definition(field.name.c_str(), ogrTypeOf(field.type));
      definition.SetSubType(ogrSubtypeOf(field.subtype));
      definition.SetWidth(field.width);
      definition.SetPrecision(field.precision);
      if (shapefile_ && field.type == Field::Type::kString) {
        definition.SetWidth(static_cast<int>(textWidth(field.name, [&](std::size_t line) {
          const auto* text = std::get_if<std::string>(&attributes_.rows[line][i]);
          return text ? text->size() : 0;
        })));
      }
      create(layer, definition, errors);
    }
    if (attributes_.provenance) {
      for (const auto& column :
           {std::pair{"fids", &attributes_.fids}, std::pair{"segments", &attributes_.segments}}) {
        const char* name = column.first;
        const auto* items = column.second;
        OGRFieldDefn definition(name, lists_ ? OFTInteger64List : OFTString);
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
      fail("field " + std::string(definition.GetNameRef()) + ": " +
           errors.messagesSince(before, "GDAL cannot create it"));
    }
  }

  // The width a Shapefile text field needs; longer than dBASE allows is an
  // error rather than a value cut short.
  template <typename Length>
  std::size_t textWidth(const std::string& name, Length length) const {
    std::size_t width = 1;
    for (std::size_t line = 0; line < lines_.size(); ++line) {
      width = std::max(width, length(line));
      if (width > kShapefileTextLimit) {
        fail("field " + name + " of line " + std::to_string(line) + " needs " +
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
        feature.SetField(at, text->c_str());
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

  std::unique_ptr<OGRLineString> lineString(std::size_t line) const {
    auto result = std::make_unique<OGRLineString>();
    const std::size_t first = lines_.offsets[line], last = lines_.offsets[line + 1];
    result->setNumPoints(static_cast<int>(last - first), FALSE);
    for (std::size_t v = first; v < last; ++v) {
      const int at = static_cast<int>(v - first);
      const geometry::Coord& p = lines_.points[v];
      const double z = ZOfVertex(table_, lines_, v), m = MOfVertex(table_, lines_, v);
      if (table_.hasZ && table_.hasM) {
        result->setPoint(at, p.x, p.y, z, m);
      } else if (table_.hasZ) {
        result->setPoint(at, p.x, p.y, z);
      } else if (table_.hasM) {
        result->setPointM(at, p.x, p.y, m);
      } else {
        result->setPoint(at, p.x, p.y);
      }
    }
    return result;
  }

  const GdalOutput& output_;
  const geometry::JoinedLines& lines_;
  const SegmentTable& table_;
  const LineAttributes& attributes_;
  bool shapefile_ = false;
  bool lists_ = false;
};

// A Shapefile's files besides .shp, .shx and .dbf that an older dataset of the
// same name may have left; they would describe the new one wrongly.
constexpr const char* kShapefileSidecars[] = {".prj", ".cpg", ".qix", ".sbn", ".sbx", ".qpj"};

}  // namespace

void WriteGdal(const GdalOutput& output, const geometry::JoinedLines& lines,
               const SegmentTable& table, const LineAttributes& attributes) {
  detail::RegisterGdalDrivers();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(output.driver.c_str());
  if (!driver) throw std::runtime_error(output.path + ": GDAL has no driver " + output.driver);
  DatasetWriter writer(output, lines, table, attributes);
  if (output.path == "-") {
    if (output.driver != "GeoJSONSeq") {
      throw std::runtime_error(output.driver + " cannot be written to standard output; give -o");
    }
    return writer.write(*driver, "/vsistdout/");
  }

  const fs::path target(output.path);
  std::error_code error;
  if (fs::is_directory(target, error)) {
    throw std::runtime_error(output.path + ": is a folder; give the output's file name");
  }
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const TemporaryFolder temporary(folder.string());
  const fs::path madeIn(temporary.path());
  writer.write(*driver, (madeIn / target.filename()).string());

  std::vector<fs::path> made;
  for (const auto& entry : fs::directory_iterator(madeIn)) made.push_back(entry.path());
  // The main file last, so that a reader never finds it beside missing parts.
  std::stable_partition(made.begin(), made.end(),
                        [&](const fs::path& file) { return file.filename() != target.filename(); });
  if (output.driver == "ESRI Shapefile") {
    for (const char* extension : kShapefileSidecars) {
      fs::path old = target;
      old.replace_extension(extension);
      const bool remade = std::any_of(made.begin(), made.end(), [&](const fs::path& file) {
        return file.filename() == old.filename();
      });
      if (!remade) fs::remove(old, error);
    }
  }
  for (const fs::path& file : made) {
    fs::rename(file, folder / file.filename(), error);
    if (error) {
      throw std::runtime_error(output.path + ": cannot move " + file.filename().string() +
                               " into place: " + error.message());
    }
  }
}

}  // namespace cli
