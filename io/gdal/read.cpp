#include "io/gdal/read.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogr_geometry.h>
#include <ogr_recordbatch.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "geometry/number_text.h"
#include "io/dxf/binary.h"
#include "io/gdal/detail/spatial_reference.h"
#include "io/gdal/error.h"
#include "io/gdal/setup.h"
#include "io/readers.h"
#include "io/scan/numbers.h"
#include "io/scan/places.h"
#include "io/table/attributes.h"
#include "io/wkb/read.h"

namespace io {
namespace {

// Marks the Z or M of a segment end that has none. NaN is unequal even to itself, so it must be
// looked for with std::isnan.
constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

thread_local std::size_t wkbGeometriesRead = 0;

// The bytes of a file in GDAL's memory file system, which GDAL reads like a
// file on disk; the file is removed with this object.
class MemoryFile {
 public:
  MemoryFile(std::string path, std::string content)
      : path_(std::move(path)), content_(std::move(content)) {
    // FALSE leaves the buffer with this object: GDAL reads content_ in place, so the string must
    // stay alive and unchanged until the file is unlinked. Closing the handle does not remove the
    // file, which stays open to reading by its path.
    VSIFCloseL(VSIFileFromMemBuffer(path_.c_str(), reinterpret_cast<GByte*>(content_.data()),
                                    static_cast<vsi_l_offset>(content_.size()), FALSE));
  }
  ~MemoryFile() { VSIUnlink(path_.c_str()); }
  // The end of a copy would unlink the file while the first object still serves it.
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string content_;
};

// GDAL's DXF driver (GDAL 3.6, at least up to 3.6.2) gives DXF lines Z
// whether the drawing has any, and some entities none; as the tool's own DXF
// reader does, an absent Z is 0, and a drawing whose Z are all 0 is 2-D.
void settleDxfZ(SegmentTable& table) {
  if (!table.hasZ) return;
  bool flat = true;
  for (double& z : table.z) {
    // NaN becomes 0 before the test below, since NaN == 0 is false and would keep a flat drawing
    // 3-D. Z of 0, NaN, 0 end as 2-D; 0, NaN, 5 become 0, 0, 5 and stay 3-D.
    if (std::isnan(z)) z = 0;
    flat = flat && z == 0;
  }
  if (flat) {
    table.hasZ = false;
    table.z.clear();
  }
}

// Used when the caller names no layer. An unknown type or a collection is let through, since only
// reading it shows whether it has lines. A polygon layer is passed over whole, so its areas are
// neither counted as skipped nor refused by the strict mode.
bool geometryTypeCanHoldLines(OGRwkbGeometryType type) {
  // Flattening drops the Z and M variants, so that a LineString with Z is tested as a plain one.
  const OGRwkbGeometryType flat = wkbFlatten(type);
  return flat == wkbUnknown || flat == wkbGeometryCollection ||
         OGR_GT_IsSubClassOf(flat, wkbCurve) || OGR_GT_IsSubClassOf(flat, wkbMultiCurve);
}

bool isUtf8(std::string_view text) {
  return CPLIsUTF8(text.data(), static_cast<int>(text.size()));
}

// Text with each byte that is not part of UTF-8 (a Shapefile's text in the
// encoding of its maker, when it declares none) as U+FFFD, or as the text
// `escape` followed by its two hex digits, so that every output, JSON above
// all, is valid.
std::string utf8(std::string text, const char* escape = nullptr) {
  if (isUtf8(text)) return text;
  std::string valid;
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const std::size_t length = byte < 0x80         ? 1
                               : (byte >> 5) == 6  ? 2
                               : (byte >> 4) == 14 ? 3
                               : (byte >> 3) == 30 ? 4
                                                   : 0;
    if (length > 0 && at + length <= text.size() &&
        CPLIsUTF8(text.c_str() + at, static_cast<int>(length))) {
      valid.append(text, at, length);
      at += length;
    } else if (escape) {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      valid += escape;
      valid += kDigits[byte >> 4];
      valid += kDigits[byte & 15];
      ++at;
    } else {
      valid += "\xEF\xBF\xBD";
      ++at;
    }
  }
  return valid;
}

// Field names that are not UTF-8, counted for the one warning about text.
std::size_t namesNotUtf8 = 0;

std::string nameOf(const char* name) {
  if (isUtf8(name)) return name;
  ++namesNotUtf8;
  return utf8(name);
}

Field fieldOf(const OGRFieldDefn& definition) {
  Field field;
  field.name = nameOf(definition.GetNameRef());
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
    case OFTBinary:
      field.type = Field::Type::kBinary;
      break;
    case OFTString:
      field.type = Field::Type::kString;
      if (definition.GetSubType() == OFSTJSON) field.subtype = Field::Subtype::kJson;
      break;
    default:  // lists, as JSON arrays
      field.type = Field::Type::kString;
      field.subtype = Field::Subtype::kJson;
      field.width = 0;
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

// A list field's items as a JSON array, numbers as the shortest text that
// reads back as the same double.
std::string jsonListOf(const OGRFeature& feature, int index) {
  // A field with no items gives "[]". The item arrays belong to the feature and are not freed
  // here.
  std::string json = "[";
  int count = 0;
  switch (feature.GetFieldDefnRef(index)->GetType()) {
    case OFTIntegerList: {
      const int* items = feature.GetFieldAsIntegerList(index, &count);
      for (int i = 0; i < count; ++i) {
        if (i) json += ',';  // piece by piece: GCC 12 warns falsely about "," + text
        json += std::to_string(items[i]);
      }
      break;
    }
    case OFTInteger64List: {
      const GIntBig* items = feature.GetFieldAsInteger64List(index, &count);
      for (int i = 0; i < count; ++i) {
        if (i) json += ',';  // piece by piece: GCC 12 warns falsely about "," + text
        json += std::to_string(items[i]);
      }
      break;
    }
    case OFTRealList: {
      const double* items = feature.GetFieldAsDoubleList(index, &count);
      for (int i = 0; i < count; ++i) {
        if (i) json += ',';
        // Infinity has no JSON form either. The null keeps the place of the item, so that 1.5,
        // NaN, 2 become [1.5,null,2] and later items do not move up.
        if (std::isfinite(items[i])) {
          geometry::AppendNumberText(json, items[i]);
        } else {
          json += "null";  // JSON has no NaN
        }
      }
      break;
    }
    case OFTStringList: {
      char** items = feature.GetFieldAsStringList(index);
      // GDAL ends the list with a null pointer and may give a null list for an empty one, hence
      // both tests.
      for (int i = 0; items && items[i]; ++i) {
        if (i) json += ',';
        AppendJsonString(items[i], json);
      }
      break;
    }
    default:
      break;
  }
  return json + "]";
}

// A date, time or date and time as ISO 8601 (RFC 3339 where it has a time
// zone), which GDAL reads back as the same value.
std::string isoTextOf(const OGRFeature& feature, int index, Field::Type type) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, zone = 0;
  float second = 0;
  feature.GetFieldAsDateTime(index, &year, &month, &day, &hour, &minute, &second, &zone);
  char text[64];
  std::string result;
  // A time alone starts at the hours, without a date or the "T".
  if (type != Field::Type::kTime) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    result = text;
    if (type == Field::Type::kDate) return result;
    result += 'T';
  }
  const int milliseconds = static_cast<int>(std::lround((second - std::floor(second)) * 1000));
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, static_cast<int>(second));
  result += text;
  if (milliseconds > 0) {
    std::snprintf(text, sizeof text, ".%03d", milliseconds);
    result += text;
  }
  if (zone == 100) {
    result += 'Z';
  } else if (zone > 1) {  // 0 unknown, 1 local time; else 100 + quarter hours from UTC
    // Zone 104 is 4 quarters, or 60 minutes: "+01:00". Zone 78 is -22 quarters, or 330 minutes:
    // "-05:30". The sign comes from the quarters because the hours can be 0: zone 98 is "-00:30",
    // which the hours alone could not show as negative.
    const int quarters = zone - 100;
    const int minutes = std::abs(quarters) * 15;
    std::snprintf(text, sizeof text, "%c%02d:%02d", quarters < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    result += text;
  }
  return result;
}

// The value of field `index` as the table holds one of the field's `type`.
FieldValue valueOf(const OGRFeature& feature, int index, Field::Type type) {
  if (!feature.IsFieldSetAndNotNull(index)) return {};
  switch (type) {
    case Field::Type::kInteger:
    case Field::Type::kInteger64:
      return static_cast<std::int64_t>(feature.GetFieldAsInteger64(index));
    case Field::Type::kReal:
      return feature.GetFieldAsDouble(index);
    case Field::Type::kDate:
    case Field::Type::kTime:
    case Field::Type::kDateTime:
      return isoTextOf(feature, index, type);
    case Field::Type::kBinary: {
      int size = 0;
      const GByte* bytes = feature.GetFieldAsBinary(index, &size);
      return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    }
    case Field::Type::kString:
      break;
  }
  const OGRFieldType ogrType = feature.GetFieldDefnRef(index)->GetType();
  if (ogrType == OFTIntegerList || ogrType == OFTInteger64List || ogrType == OFTRealList ||
      ogrType == OFTStringList) {
    return jsonListOf(feature, index);
  }
  return std::string(feature.GetFieldAsString(index));  // its bytes: see TableReader::settleText
}

const char* typeNameOf(Field::Type type) {
  switch (type) {
    case Field::Type::kInteger:
      return "Integer";
    case Field::Type::kInteger64:
      return "Integer64";
    case Field::Type::kReal:
      return "Real";
    case Field::Type::kDate:
      return "Date";
    case Field::Type::kTime:
      return "Time";
    case Field::Type::kDateTime:
      return "DateTime";
    case Field::Type::kBinary:
      return "Binary";
    case Field::Type::kString:
      break;
  }
  return "String";
}

bool isInteger(Field::Type type) {
  return type == Field::Type::kInteger || type == Field::Type::kInteger64;
}

// The type that holds every value of two layers' fields of one name, as GDAL
// widens a field: integers to 64 bits, integers and reals to reals, a date and
// a date-time to date-times, and anything else to text.
Field::Type widerType(Field::Type a, Field::Type b) {
  if (a == b) return a;
  if (isInteger(a) && isInteger(b)) return Field::Type::kInteger64;
  if ((isInteger(a) || a == Field::Type::kReal) && (isInteger(b) || b == Field::Type::kReal)) {
    return Field::Type::kReal;
  }
  const auto dated = [](Field::Type t) {
    return t == Field::Type::kDate || t == Field::Type::kDateTime;
  };
  if (dated(a) && dated(b)) return Field::Type::kDateTime;
  return Field::Type::kString;
}

// A value of a field of type `from` as the table's field of the wider type
// `to` holds it, exactly: an integer as its decimal text or as a real, a real
// as the shortest text that reads back as it, binary as its hex digits (as
// GDAL gives binary as text). Returns false where a 64-bit integer has no
// real of the same value.
bool widen(FieldValue& value, Field::Type from, Field::Type to) {
  if (from == to || std::holds_alternative<std::monostate>(value)) return true;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    if (to == Field::Type::kReal) {
      const double real = static_cast<double>(*integer);
      // 2^63 itself is no int64: only a real below it converts back.
      const bool exact =
          real < 9223372036854775808.0 && static_cast<std::int64_t>(real) == *integer;
      value = real;
      return exact;
    }
    if (to == Field::Type::kString) value = geometry::NumberText(*integer);
  } else if (const auto* real = std::get_if<double>(&value)) {
    if (to == Field::Type::kString) value = geometry::NumberText(*real);
  } else if (auto* text = std::get_if<std::string>(&value)) {
    if (from == Field::Type::kBinary && to == Field::Type::kString) value = scan::HexOf(*text);
  }
  return true;
}

// An Arrow C stream or batch, released at the end of its scope.
template <typename T>
struct Released : T {
  // The zeroed struct has a null release, so that one GDAL did not fill is left alone by the
  // destructor. The same null tells readColumns that the stream has ended.
  Released() : T{} {}
  ~Released() {
    if (this->release) this->release(this);
  }
  // A copy would hold the same buffers and release them a second time.
  Released(const Released&) = delete;
  Released& operator=(const Released&) = delete;
};

// A set bit means a value. The column's offset is added to the row first: row 2 at offset 7 is bit
// 9, which is bit 1 of byte 1.
bool isValid(const ArrowArray& column, std::int64_t row) {
  const auto* validity = static_cast<const std::uint8_t*>(column.buffers[0]);
  // A null_count of -1 means not yet counted, so only an exact 0 lets the bitmap be passed over. A
  // column without nulls may have no bitmap.
  if (column.null_count == 0 || !validity) return true;
  const std::int64_t at = row + column.offset;
  return (validity[at >> 3] >> (at & 7)) & 1;
}

// For columns with 32-bit offsets, the formats "u" and "z". With offsets 0, 21, 21, 62, row 1 is
// empty and row 2 is the 41 bytes from 21. The view points into the batch and ends with it, so
// text that is kept must be copied.
std::string_view bytesOf(const ArrowArray& column, std::int64_t row) {
  const auto* offsets = static_cast<const std::int32_t*>(column.buffers[1]);
  const auto* data = static_cast<const char*>(column.buffers[2]);
  const std::int64_t at = row + column.offset;
  return {data + offsets[at], static_cast<std::size_t>(offsets[at + 1] - offsets[at])};
}

class TableReader {
 public:
  // Keeps references to the name and to the result's table and counts, so both must outlive the
  // reader.
  TableReader(const std::string& name, bool strict, ReadResult& result)
      : name_(name), strict_(strict), table_(result.table), skipped_(result.skipped) {}

  void readLayer(OGRLayer& layer, const GdalReadOptions& options) {
    layerName_ = layer.GetName();
    takeCrs(layer);
    OGRFeatureDefn& definition = *layer.GetLayerDefn();
    // Where each of the layer's fields goes in the table, by name across layers.
    std::vector<std::size_t> column(static_cast<std::size_t>(definition.GetFieldCount()));
    // The layer's own type of each field, which its values are read as
    // before they are widened to the table's.
    std::vector<Field::Type> own(column.size());
    std::vector<const char*> ignored;
    std::vector<int> wanted;
    for (int i = 0; i < definition.GetFieldCount(); ++i) {
      const Field field = fieldOf(*definition.GetFieldDefn(i));
      const auto known = std::find_if(table_.fields.begin(), table_.fields.end(),
                                      [&](const Field& f) { return f.name == field.name; });
      const auto to = static_cast<std::size_t>(known - table_.fields.begin());
      column[static_cast<std::size_t>(i)] = to;
      own[static_cast<std::size_t>(i)] = field.type;
      // ASCII case aside, as --group-by finds its fields (FieldPositions in io/table/attributes.h).
      const bool read =
          !options.onlyFields || std::any_of(options.onlyFields->begin(), options.onlyFields->end(),
                                             [&](const std::string& only) {
                                               return EQUAL(only.c_str(), field.name.c_str());
                                             });
      if (known == table_.fields.end()) {
        table_.fields.push_back(field);
        fieldLayer_.push_back(layerName_);
      } else {
        widenField(to, field, read);
      }
      if (read) {
        wanted.push_back(i);
      } else {
        ignored.push_back(definition.GetFieldDefn(i)->GetNameRef());
      }
    }
    // The filter sees the fields GDAL reads: with one, every field is read
    // and those not wanted are left out here.
    if (!options.where.empty()) ignored.clear();
    ignored.push_back("OGR_STYLE");
    ignored.push_back(nullptr);
    layer.SetIgnoredFields(ignored.data());
    filter(layer, options.where);
    layer.ResetReading();
    reserveFor(layer);
    std::vector<std::uint8_t> isWanted(column.size(), 0);
    for (const int i : wanted) isWanted[static_cast<std::size_t>(i)] = 1;
    if (readColumns(layer, definition, column, own, isWanted)) return;

    std::int64_t position = 0;
    detail::CapturedGdalErrors errors;
    for (;;) {
      const std::size_t failuresBefore = errors.failures();
      OGRFeatureUniquePtr feature(layer.GetNextFeature());
      if (errors.failures() != failuresBefore) {
        // GDAL 3.6 (at least up to 3.6.2) gives a feature whose geometry it
        // could not read without it: taking that for a feature without
        // geometry would cut the network.
        fail(feature && feature->GetFID() != OGRNullFID ? "FID " + std::to_string(feature->GetFID())
             : lastFid_ ? "the feature after FID " + std::to_string(*lastFid_)
                        : "its first feature",
             errors.messagesSince(failuresBefore, "cannot read"));
      }
      if (!feature) break;
      const GIntBig fid = feature->GetFID();
      lastFid_ = fid == OGRNullFID ? position : fid;
      ++position;
      const std::size_t segmentsBefore = table_.segments.size();
      const std::size_t index = table_.values.size();
      if (const OGRGeometry* geometry = feature->GetGeometryRef()) addGeometry(*geometry, index);
      if (table_.segments.size() == segmentsBefore) continue;  // no feature of the output
      table_.featureIds.push_back(*lastFid_);
      auto& row = table_.values.emplace_back();
      for (const int i : wanted) {
        const std::size_t to = column[static_cast<std::size_t>(i)];
        const Field::Type from = own[static_cast<std::size_t>(i)];
        FieldValue value = valueOf(*feature, i, from);
        take(value, from, to);
        row.set(to, std::move(value));
      }
    }
  }

  // GDAL's attribute filter; an expression GDAL refuses names the layer.
  void filter(OGRLayer& layer, const std::string& where) {
    if (where.empty()) return;
    const detail::CapturedGdalErrors errors;
    // Some drivers (GeoPackage's) take any text here and fail at the first
    // read, on another thread when it reads in batches: one feature read now
    // tells.
    const auto refused = [&] {
      if (layer.SetAttributeFilter(where.c_str()) != OGRERR_NONE) return true;
      // A count first where the driver has a quick one: its message gives
      // the reason (GeoPackage's "no such column").
      layer.GetFeatureCount(FALSE);
      if (errors.failures() != 0) return true;
      const OGRFeatureUniquePtr first(layer.GetNextFeature());
      return errors.failures() != 0;
    };
    if (refused()) {
      throw InputError(name_ + ": layer " + scan::Quoted(layerName_) + ": --where " +
                       scan::Quoted(where) + ": " +
                       errors.messagesSince(0, "GDAL cannot take it as a filter"));
    }
  }

  // What the reading left to say, once every layer is read: text that is
  // not UTF-8 made valid (see settleText), and integers no real holds.
  void finish() {
    std::size_t texts = namesNotUtf8, escaped = 0;
    std::vector<std::string> fields, escapedFields;
    for (std::size_t to = 0; to < notUtf8_.size(); ++to) {
      if (notUtf8_[to] == 0) continue;
      const bool escape = settleText(to);
      texts += notUtf8_[to];
      (escape ? escapedFields : fields).push_back(table_.fields[to].name);
      if (escape) escaped += notUtf8_[to];
    }
    if (texts > 0) {
      std::string text = scan::Printable(name_) + ": " + std::to_string(texts) +
                         " texts are not UTF-8, and nothing tells their encoding";
      if (!fields.empty()) {
        text += "; in " + NameList(fields) +
                " each byte that is not UTF-8 became U+FFFD, which joins no two different "
                "texts into one group";
      }
      if (!escapedFields.empty()) {
        text += "; in " + NameList(escapedFields) +
                " texts differ in those bytes alone, so each such byte of its " +
                std::to_string(escaped) +
                " texts is written as \\xNN instead, which keeps every group as the file has it";
      }
      if (namesNotUtf8 > 0) text += "; field names have U+FFFD for such bytes";
      detail::Warn(text +
                   "; give a Shapefile's encoding with --input-encoding (CP1252, say), in a .cpg "
                   "file beside it or in SHAPE_ENCODING");
    }
    namesNotUtf8 = 0;
    for (std::size_t to = 0; to < inexact_.size(); ++to) {
      if (inexact_[to] == 0) continue;
      detail::Warn(scan::Printable(name_) + ": field " + scan::Quoted(table_.fields[to].name) +
                   ": " + std::to_string(inexact_[to]) +
                   " integers of more than 53 bits are the nearest real of the widened field, not "
                   "exactly themselves; read one layer alone (--layer) to keep them");
    }
  }

  // A field that an earlier layer has too: of another type, the table's
  // field becomes one that holds both layers' values, and the values read so
  // far are converted to it; `read` tells whether its values are read, and
  // so whether it is worth a word.
  void widenField(std::size_t to, const Field& incoming, bool read) {
    Field& held = table_.fields[to];
    if (held.subtype != incoming.subtype) held.subtype = Field::Subtype::kNone;
    if (held.type == incoming.type) {
      held.width = std::max(held.width, incoming.width);
      held.precision = std::max(held.precision, incoming.precision);
      return;
    }
    const Field::Type wide = widerType(held.type, incoming.type);
    if (read) {
      detail::Warn(scan::Printable(name_) + ": field " + scan::Quoted(held.name) + " is " +
                   typeNameOf(held.type) + " in layer " + scan::Quoted(fieldLayer_[to]) + " and " +
                   typeNameOf(incoming.type) + " in layer " + scan::Quoted(layerName_) +
                   ": read as " + typeNameOf(wide) + ", which holds the values of both");
    }
    if (wide != held.type) {
      for (ValueRow& row : table_.values) {
        if (FieldValue* value = row.find(to); value && !widen(*value, held.type, wide)) {
          count(inexact_, to);
        }
      }
    }
    held.type = wide;
    // A width of one type says nothing of another's text.
    held.width = 0;
    held.precision = 0;
  }

  // A value of the layer's own type `from`, as the table's field `to` holds it.
  void take(FieldValue& value, Field::Type from, std::size_t to) {
    if (from == Field::Type::kString) {
      if (const auto* text = std::get_if<std::string>(&value); text && !isUtf8(*text)) {
        count(notUtf8_, to);
      }
    }
    if (!widen(value, from, table_.fields[to].type)) count(inexact_, to);
  }

  void count(std::vector<std::size_t>& counts, std::size_t to) const {
    if (counts.size() <= to) counts.resize(table_.fields.size());
    ++counts[to];
  }

  // Text of field `to` that is not UTF-8, read as the file's bytes, made
  // valid once every value is known: each such byte as U+FFFD, unless two
  // texts that differ would then be one, which would join features the file
  // tells apart; then each such byte as the text \xNN (escaped once more in
  // JSON text, whose strings have no \x). Returns whether it escaped.
  bool settleText(std::size_t to) {
    const bool json = table_.fields[to].subtype == Field::Subtype::kJson;
    const char* prefix = json ? "\\\\x" : "\\x";
    const auto shown = [&](const std::string& text, bool escape) {
      return utf8(text, escape ? prefix : nullptr);
    };
    const auto merges = [&](bool escape) {
      std::unordered_map<std::string, const std::string*> read;  // what is written: what was read
      for (const ValueRow& row : table_.values) {
        const auto* text = std::get_if<std::string>(&row.get(to));
        if (!text) continue;
        const auto [at, added] = read.try_emplace(shown(*text, escape), text);
        if (!added && *at->second != *text) return true;
      }
      return false;
    };
    bool escape = false;
    if (merges(false)) {
      escape = true;
      if (merges(true)) {
        throw InputError(name_ + ": field " + scan::Quoted(table_.fields[to].name) +
                         ": texts that are not UTF-8 cannot be told apart once made valid; give "
                         "a Shapefile's encoding with --input-encoding");
      }
    }
    for (ValueRow& row : table_.values) {
      FieldValue* value = row.find(to);
      auto* text = value ? std::get_if<std::string>(value) : nullptr;
      if (text && !isUtf8(*text)) *text = shown(*text, escape);
    }
    return escape;
  }

  // Room for the layer's features where GDAL knows their number without
  // counting (a GeoPackage's, a Shapefile's), at least a segment each:
  // growing the table by doubling would copy it and touch twice the memory.
  void reserveFor(OGRLayer& layer) {
    const GIntBig count = layer.GetFeatureCount(FALSE);
    if (count <= 0) return;
    const auto more = static_cast<std::size_t>(count);
    table_.featureIds.reserve(table_.featureIds.size() + more);
    table_.values.reserve(table_.values.size() + more);
    table_.segments.reserve(table_.segments.size() + more);
    table_.feature.reserve(table_.feature.size() + more);
  }

  // Reads the layer as Arrow record batches, with each geometry as WKB, where
  // GDAL has a columnar reader of its own (GeoPackage, FlatGeobuf) and every
  // field read is a number or text; false, with nothing read, otherwise.
  bool readColumns(OGRLayer& layer, OGRFeatureDefn& definition,
                   const std::vector<std::size_t>& column, const std::vector<Field::Type>& own,
                   const std::vector<std::uint8_t>& wanted) {
    const std::string_view driver = driverName_;
    if (driver != "GPKG" && driver != "FlatGeobuf") return false;
    if (definition.GetGeomFieldCount() != 1) return false;
    Released<ArrowArrayStream> stream;
    const char* const streamOptions[] = {"INCLUDE_FID=YES", nullptr};
    if (!layer.GetArrowStream(&stream, streamOptions)) return false;
    Released<ArrowSchema> schema;
    if (stream.get_schema(&stream, &schema) != 0 || std::string_view(schema.format) != "+s") {
      return false;
    }
    // What each column of a batch is: -2 the FID, -1 the geometry, -3
    // nothing wanted, else the layer's field.
    const std::string fidName = *layer.GetFIDColumn() ? layer.GetFIDColumn() : "OGC_FID";
    const std::string geometryName = layer.GetGeometryColumn();
    std::vector<int> role(static_cast<std::size_t>(schema.n_children), -3);
    bool haveGeometry = false;
    for (std::int64_t c = 0; c < schema.n_children; ++c) {
      const ArrowSchema& child = *schema.children[c];
      const std::string_view format = child.format, name = child.name ? child.name : "";
      int& r = role[static_cast<std::size_t>(c)];
      if (format == "l" && name == fidName) {
        r = -2;
      } else if (format == "z" && (name == geometryName || geometryName.empty())) {
        r = -1;
        haveGeometry = true;
      } else {
        const int field = definition.GetFieldIndex(std::string(name).c_str());
        if (field < 0 || !wanted[static_cast<std::size_t>(field)]) continue;
        const Field::Type type = own[static_cast<std::size_t>(field)];
        const bool fits = (format == "i" || format == "l") ? isInteger(type)
                          : format == "g"                  ? type == Field::Type::kReal
                          : format == "u"                  ? type == Field::Type::kString
                                                           : false;
        if (!fits || child.dictionary) return false;
        r = field;
      }
    }
    if (!haveGeometry) return false;

    detail::CapturedGdalErrors errors;
    std::int64_t position = 0;
    std::vector<std::int64_t> noGeometry;  // FIDs, checked once the stream is done with
    for (;;) {
      Released<ArrowArray> batch;
      const std::size_t failuresBefore = errors.failures();
      if (stream.get_next(&stream, &batch) != 0 || errors.failures() != failuresBefore) {
        const char* why = stream.get_last_error(&stream);
        if (endedWhole(layer, why ? why : errors.messagesSince(failuresBefore, ""), position)) {
          break;
        }
        fail(lastFid_ ? "the feature after FID " + std::to_string(*lastFid_) : "its first feature",
             errors.messagesSince(failuresBefore, why ? why : "cannot read"));
      }
      if (!batch.release) break;  // the end of the stream
      if (batch.n_children != schema.n_children) fail("a batch", "columns differ from the schema");
      const ArrowArray* fids = nullptr;
      const ArrowArray* geometries = nullptr;
      for (std::int64_t c = 0; c < batch.n_children; ++c) {
        if (role[static_cast<std::size_t>(c)] == -2) fids = batch.children[c];
        if (role[static_cast<std::size_t>(c)] == -1) geometries = batch.children[c];
      }
      for (std::int64_t row = 0; row < batch.length; ++row, ++position) {
        lastFid_ = fids && isValid(*fids, row)
                       ? static_cast<const std::int64_t*>(fids->buffers[1])[row + fids->offset]
                       : position;
        const std::size_t segmentsBefore = table_.segments.size();
        const std::size_t index = table_.values.size();
        if (isValid(*geometries, row)) {
          addWkb(bytesOf(*geometries, row), index);
        } else if (fids && driverName_ == "GPKG") {
          noGeometry.push_back(*lastFid_);
        }
        if (table_.segments.size() == segmentsBefore) continue;  // no feature of the output
        table_.featureIds.push_back(*lastFid_);
        auto& values = table_.values.emplace_back();
        for (std::int64_t c = 0; c < batch.n_children; ++c) {
          const int field = role[static_cast<std::size_t>(c)];
          if (field < 0) continue;
          const ArrowArray& data = *batch.children[c];
          if (!isValid(data, row)) continue;
          FieldValue value;
          const std::string_view format = schema.children[c]->format;
          const std::int64_t at = row + data.offset;
          if (format == "i") {
            value = std::int64_t{static_cast<const std::int32_t*>(data.buffers[1])[at]};
          } else if (format == "l") {
            value = static_cast<const std::int64_t*>(data.buffers[1])[at];
          } else if (format == "g") {
            value = static_cast<const double*>(data.buffers[1])[at];
          } else {
            value = std::string(bytesOf(data, row));
          }
          const std::size_t to = column[static_cast<std::size_t>(field)];
          take(value, own[static_cast<std::size_t>(field)], to);
          values.set(to, std::move(value));
        }
      }
    }
    for (const std::int64_t fid : noGeometry) checkNoGeometry(layer, fid);
    return true;
  }

  // GDAL 3.6's GeoPackage record batches (at least up to 3.6.2) end a valid
  // layer of more than two batches' worth of features, whose number is no
  // multiple of a batch's, with this error after the last feature: with every
  // feature read, it is the end of the stream.
  static bool endedWhole(OGRLayer& layer, std::string_view message, std::int64_t read) {
    if (message.find("m_iStartShapeId") == std::string_view::npos) return false;
    const detail::CapturedGdalErrors errors;
    return layer.GetFeatureCount(TRUE) == read && errors.failures() == 0;
  }

  // GDAL's GeoPackage record batches (GDAL 3.6, at least up to 3.6.2) give a
  // geometry it cannot read as NULL, without a word; the feature read alone
  // says whether it really has none (read after the stream, which a read of
  // one feature would disturb).
  void checkNoGeometry(OGRLayer& layer, std::int64_t fid) {
    detail::CapturedGdalErrors errors;
    // Feature reading reports a broken geometry as a failure, where the batch had only a null.
    const OGRFeatureUniquePtr feature(layer.GetFeature(fid));
    if (errors.failures() != 0) fail("FID " + std::to_string(fid), errors.messagesSince(0, ""));
    // A geometry that does turn up is an error too, since its segments are missing from the table
    // by now.
    if (feature && feature->GetGeometryRef()) {
      fail("FID " + std::to_string(fid),
           "GDAL gives its geometry in one reading and not in another");
    }
  }

  // Lines, and parts without lines, straight from the WKB through the one
  // codec; a geometry with curves (which GDAL strokes), of a type the codec
  // does not read, or whose WKB the codec refuses goes through GDAL's
  // geometry instead, as if the codec had not seen it.
  void addWkb(std::string_view wkb, std::size_t feature) {
    WkbLines lines(*this, feature);
    const std::size_t segmentsBefore = table_.segments.size();
    const bool hadZ = table_.hasZ, hadM = table_.hasM;
    bool read = false;
    try {
      read =
          wkb::Read({reinterpret_cast<const unsigned char*>(wkb.data()), wkb.size()}, lines) == 0;
    } catch (const wkb::Error&) {
    }
    if (read) {
      ++wkbGeometriesRead;
      for (const std::uint32_t type : lines.skipped) {
        skipped_.add(OGRToOGCGeomType(static_cast<OGRwkbGeometryType>(type)));
      }
      return;
    }
    undo(segmentsBefore, hadZ, hadM);
    OGRGeometry* parsed = nullptr;
    if (OGRGeometryFactory::createFromWkb(wkb.data(), nullptr, &parsed,
                                          static_cast<int>(wkb.size())) != OGRERR_NONE) {
      fail("FID " + std::to_string(*lastFid_), "its geometry is not valid WKB");
    }
    const std::unique_ptr<OGRGeometry> geometry(parsed);
    addGeometry(*geometry, feature);
  }

  // What the codec hands over, as addGeometry would take it from GDAL's
  // geometry; skipped parts are counted once the whole geometry is read, so
  // that a fallback does not count them twice.
  struct WkbLines : wkb::Visitor {
    WkbLines(TableReader& reader, std::size_t feature) : reader(reader), feature(feature) {}
    void Line(const wkb::LineString& line) override { reader.addLine(line, feature); }
    void Skipped(std::uint32_t type) override {
      if (reader.strict_) reader.refuse(OGRToOGCGeomType(static_cast<OGRwkbGeometryType>(type)));
      skipped.push_back(type);
    }
    TableReader& reader;
    std::size_t feature;
    std::vector<std::uint32_t> skipped;
  };

  void undo(std::size_t segments, bool hadZ, bool hadM) {
    table_.segments.resize(segments);
    table_.feature.resize(segments);
    table_.hasZ = hadZ;
    table_.hasM = hadM;
    table_.z.resize(hadZ ? 2 * segments : 0);
    table_.m.resize(hadM ? 2 * segments : 0);
  }

 public:
  // Must come before readLayer: with no driver name, readColumns turns down the layer and it is
  // read feature by feature.
  void useDriver(std::string name) { driverName_ = std::move(name); }

 private:
  [[noreturn]] void fail(const std::string& where, const std::string& message) const {
    throw InputError(name_ + ": layer " + scan::Quoted(layerName_) + ": " + where + ": " + message);
  }

  void takeCrs(OGRLayer& layer) {
    const OGRSpatialReference* crs = layer.GetSpatialRef();
    // A GeoPackage says "no CRS" with its undefined ones (srs_id 0 and -1),
    // which GDAL gives as CRSs of those names without an authority.
    if (crs && !crs->GetAuthorityName(nullptr) && crs->GetName() &&
        (EQUAL(crs->GetName(), "Undefined geographic SRS") ||
         EQUAL(crs->GetName(), "Undefined Cartesian SRS"))) {
      crs = nullptr;
    }
    if (!crsTaken_) {
      if (crs) detail::SetTableCrs(table_, *crs);
      crsLayer_ = layerName_;
      crsTaken_ = true;
      if (crs) firstCrs_.emplace(*crs);
      return;
    }
    const bool same = (!crs && !firstCrs_) || (crs && firstCrs_ && crs->IsSame(&*firstCrs_));
    if (!same) {
      throw InputError(name_ + ": layers " + scan::Quoted(crsLayer_) + " and " +
                       scan::Quoted(layerName_) +
                       " have different coordinate reference systems; pick one with --layer");
    }
  }

  void addGeometry(const OGRGeometry& geometry, std::size_t feature) {
    const OGRwkbGeometryType type = wkbFlatten(geometry.getGeometryType());
    if (type == wkbLineString || type == wkbLinearRing) {
      addCurve(*geometry.toLineString(), feature);
    } else if (type == wkbCircularString || type == wkbCompoundCurve) {
      const std::unique_ptr<OGRLineString> straight(geometry.toCurve()->CurveToLine());
      if (straight) addCurve(*straight, feature);
    } else if (OGR_GT_IsSubClassOf(type, wkbGeometryCollection)) {
      for (const OGRGeometry* part : *geometry.toGeometryCollection()) {
        addGeometry(*part, feature);
      }
    } else {
      // Points, areas and surfaces hold no lines.
      const char* typeName = OGRToOGCGeomType(type);
      if (strict_) refuse(typeName);
      skipped_.add(typeName);
    }
  }

  [[noreturn]] void refuse(const char* typeName) const {
    fail("FID " + std::to_string(*lastFid_),
         std::string(typeName) + " is not a line (--strict takes lines only)");
  }

  // GDAL's curve as the codec's line strings are read, one rule for both.
  struct OgrCurve {
    const OGRSimpleCurve& curve;
    std::size_t size() const { return static_cast<std::size_t>(curve.getNumPoints()); }
    bool hasZ() const { return curve.Is3D(); }
    bool hasM() const { return curve.IsMeasured(); }
    double x(std::size_t i) const { return curve.getX(static_cast<int>(i)); }
    double y(std::size_t i) const { return curve.getY(static_cast<int>(i)); }
    double z(std::size_t i) const { return curve.getZ(static_cast<int>(i)); }
    double m(std::size_t i) const { return curve.getM(static_cast<int>(i)); }
  };

  void addCurve(const OGRSimpleCurve& curve, std::size_t feature) {
    addLine(OgrCurve{curve}, feature);
  }

  // Every two consecutive vertices a segment; Z and M per end, NaN where a
  // line has none and another has them.
  template <typename Line>
  void addLine(const Line& line, std::size_t feature) {
    const std::size_t count = line.size();
    const bool z = line.hasZ(), m = line.hasM();
    if (z && !table_.hasZ) {
      table_.hasZ = true;
      table_.z.assign(2 * table_.segments.size(), kNoValue);
    }
    if (m && !table_.hasM) {
      table_.hasM = true;
      table_.m.assign(2 * table_.segments.size(), kNoValue);
    }
    // Each vertex read once: a failure throws, so segments of a line cut
    // short by a bad vertex never reach the caller.
    geometry::Coord previous{0, 0};
    double previousZ = kNoValue, previousM = kNoValue;
    for (std::size_t i = 0; i < count; ++i) {
      const geometry::Coord point{line.x(i), line.y(i)};
      if (!std::isfinite(point.x) || !std::isfinite(point.y)) {
        fail("FID " + std::to_string(*lastFid_),
             "vertex " + std::to_string(i) + " is not a finite point");
      }
      const double pointZ = z ? line.z(i) : kNoValue, pointM = m ? line.m(i) : kNoValue;
      if (i > 0) {
        table_.segments.push_back({{previous, point}});
        table_.feature.push_back(feature);
        if (table_.hasZ) table_.z.insert(table_.z.end(), {previousZ, pointZ});
        if (table_.hasM) table_.m.insert(table_.m.end(), {previousM, pointM});
      }
      previous = point;
      previousZ = pointZ;
      previousM = pointM;
    }
  }

  const std::string& name_;
  bool strict_;
  SegmentTable& table_;
  SkippedGeometries& skipped_;
  std::string layerName_;
  std::optional<std::int64_t> lastFid_;
  std::string driverName_;
  bool crsTaken_ = false;
  std::string crsLayer_;
  std::optional<OGRSpatialReference> firstCrs_;
  std::vector<std::string> fieldLayer_;  // per table field: the layer it was first read from
  std::vector<std::size_t> notUtf8_;     // per table field: its texts that are not UTF-8
  std::vector<std::size_t> inexact_;     // per table field: integers no real holds
};

// The drivers of self-contained vector files, which read nothing their file
// does not hold.
constexpr const char* kPlainDrivers[] = {"ESRI Shapefile",
                                         "GPKG",
                                         "FlatGeobuf",
                                         "GeoJSON",
                                         "GeoJSONSeq",
                                         "DXF",
                                         "GML",
                                         "KML",
                                         "GPX",
                                         "CSV",
                                         "OSM",
                                         "MapInfo File",
                                         "OpenFileGDB",
                                         nullptr};

bool isPlainDriver(std::string_view driver) {
  for (const char* const* plain = kPlainDrivers; *plain; ++plain) {
    if (driver == *plain) return true;
  }
  return false;
}

// Whether GDAL would take `path` for something other than a local file: a
// /vsi prefix, a URL, a "DRIVER:" connection string.
bool isIndirect(std::string_view path) {
  const auto colon = path.find(':');
  const bool prefixed =
      colon != std::string_view::npos && colon > 0 &&
      std::all_of(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ' ';
      });
  return path.starts_with("/vsi") || path.find("://") != std::string_view::npos || prefixed;
}

bool endsWithZip(std::string_view path) {
  return path.size() > 4 && EQUAL(std::string(path.substr(path.size() - 4)).c_str(), ".zip");
}

// What GDAL opens for `path`: a local .zip is opened as the folder it holds
// (a zipped Shapefile, say), everything else as it is.
std::string openPathOf(const std::string& path) {
  if (!endsWithZip(path) || isIndirect(path)) return path;
  return "/vsizip/" + std::filesystem::absolute(path).lexically_normal().string();
}

// Without indirection: a path GDAL would take for something other than a
// local file, or a file of a driver that can point elsewhere, is an error.
// A local zip archive, named by itself or by a /vsizip/ path into it, is a
// local file: it holds what it holds, and the drivers that open what it
// holds are the plain ones all the same.
void checkPlainSource(const std::string& path, const std::string& name) {
  std::string_view local = path;
  if (local.starts_with("/vsizip/")) {
    local.remove_prefix(8);
    // The archive is the path up to its ".zip", the rest a file inside it.
    std::size_t end = 0;
    for (std::size_t at = 0; (at = local.find('/', at + 1)) != std::string_view::npos;) {
      if (endsWithZip(local.substr(0, at))) {
        end = at;
        break;
      }
    }
    const std::string_view archive = end ? local.substr(0, end) : local;
    if (!endsWithZip(archive) || isIndirect(archive) || archive.starts_with("{")) {
      local = path;  // refused below
    } else {
      local = archive;
    }
  }
  if (isIndirect(local)) {
    throw InputError(name +
                     ": GDAL would take this for a virtual file system, a URL or a connection, "
                     "which is read only with --gdal-indirection (a local .zip or /vsizip/ path "
                     "into one is read without it)");
  }
  const std::string open = path.starts_with("/vsizip/") ? path : openPathOf(path);
  if (GDALDriverH driver = GDALIdentifyDriverEx(open.c_str(), GDAL_OF_VECTOR, nullptr, nullptr)) {
    const std::string_view short_name = GDALGetDriverShortName(driver);
    if (!isPlainDriver(short_name)) {
      throw InputError(name + ": a dataset of GDAL's " + scan::Printable(short_name) +
                       " driver, which can point at other files and the network: read only "
                       "with --gdal-indirection");
    }
  }
}

// The extension GDAL expects of a file of these bytes where it warns of any
// other (a GeoPackage, which SQLite's header and application id tell) or
// needs it (a zip archive), for standard input's memory file; empty for the
// rest.
std::string_view extensionOfContent(std::string_view bytes) {
  if (bytes.size() >= 72 && bytes.starts_with(std::string_view("SQLite format 3\0", 16))) {
    const std::string_view id = bytes.substr(68, 4);
    if (id == "GPKG" || id == "GP10" || id == "GP11") return ".gpkg";
  }
  if (bytes.starts_with("PK\x03\x04")) return ".zip";
  return {};
}

// A dataset none of whose layers can hold lines would give an empty output
// that looks like a success: an error that says what it holds instead, and
// how the tool finds lines where GDAL did not see a geometry.
[[noreturn]] void refuseWithoutLines(GDALDataset& dataset, const std::string& name) {
  std::vector<std::string> found;
  for (OGRLayer* layer : dataset.GetLayers()) {
    const bool geometry = layer->GetLayerDefn()->GetGeomFieldCount() > 0;
    found.push_back(scan::Quoted(layer->GetName()) + " (" +
                    (geometry ? OGRGeometryTypeToName(layer->GetGeomType()) : "no geometry") + ")");
  }
  std::string text = name + ": no layer of lines; ";
  if (found.empty()) {
    text += "it has no layers";
  } else {
    text += "its layers are ";
    for (std::size_t i = 0; i < found.size() && i < 20; ++i) text += (i ? ", " : "") + found[i];
    if (found.size() > 20) text += " and " + std::to_string(found.size() - 20) + " more";
  }
  const std::string_view driver = dataset.GetDriver()->GetDescription();
  if (driver == "CSV") {
    text +=
        ". GDAL takes a CSV's geometry from a column named WKT; name the column of the "
        "lines' WKT so";
  } else {
    text +=
        ". Points and areas hold no lines, and a table without geometry none either: pick "
        "a layer of lines with --layer, or write the lines into one";
  }
  throw InputError(text);
}

}  // namespace

std::size_t detail::WkbGeometriesRead() {
  return wkbGeometriesRead;
}

ReadResult ReadGdalTable(const std::string& path, const std::string& name,
                         const GdalReadOptions& options, std::optional<std::string> content) {
  detail::RegisterGdalDrivers();
  detail::CapturedGdalErrors errors;
  if (!options.indirection) {
    if (!content) checkPlainSource(path, name);
    CPLSetThreadLocalConfigOption("GML_DOWNLOAD_WFS_SCHEMA", "NO");
    CPLSetThreadLocalConfigOption("GML_SKIP_RESOLVE_ELEMS", "ALL");
  }

  // Standard input, and a binary DXF as its ASCII text, are read from memory.
  std::optional<MemoryFile> memory;
  std::string openPath = path;
  if (options.driver == "DXF" && !content) {
    throw std::invalid_argument(name + ": a DXF is read through GDAL from its content");
  }
  if (content) {
    std::string bytes = std::move(*content);
    if (dxf::IsBinaryDxf(bytes)) {
      try {
        bytes = dxf::AsciiDxfOfBinary(bytes);
      } catch (const std::runtime_error& error) {
        throw InputError(name + ": " + error.what());
      }
    }
    // GDAL's DXF reader (GDAL 3.6, at least up to 3.6.2) takes a file cut
    // short, and a malformed number as 0, without a word: the native reader
    // checks the drawing's structure and numbers first and says where it is
    // wrong.
    if (options.driver == "DXF") dxf::ReadDxfSegments(bytes, name, ReadOptions{});
    static std::size_t files = 0;
    const std::string extension(options.driver == "DXF" ? ".dxf" : extensionOfContent(bytes));
    memory.emplace("/vsimem/polyjoin-input-" + std::to_string(++files) + extension,
                   std::move(bytes));
    // A zip archive (a zipped Shapefile) is opened as the folder it holds.
    openPath = extension == ".zip" ? "/vsizip/" + memory->path() : memory->path();
  } else {
    openPath = openPathOf(path);
  }
  const char* const drivers[] = {options.driver.c_str(), nullptr};
  const char* const* allowed = !options.driver.empty() ? drivers
                               : options.indirection   ? nullptr
                                                       : kPlainDrivers;
  // Only the Shapefile driver knows the encoding option; another would warn of it.
  CPLStringList openOptions;
  for (const std::string& option : options.openOptions) openOptions.AddString(option.c_str());
  if (!options.encoding.empty() && !openOptions.FetchNameValue("ENCODING")) {
    GDALDriverH found = GDALIdentifyDriverEx(openPath.c_str(), GDAL_OF_VECTOR, allowed, nullptr);
    if (!found || std::string_view(GDALGetDriverShortName(found)) != "ESRI Shapefile") {
      throw InputError(name + ": --input-encoding is for a Shapefile's text");
    }
    openOptions.SetNameValue("ENCODING", options.encoding.c_str());
  }
  GDALDatasetUniquePtr dataset(GDALDataset::Open(
      openPath.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, allowed, openOptions.List()));
  if (!dataset) {
    throw InputError(name + ": " +
                     errors.messagesSince(0, "GDAL cannot open it as a vector dataset"));
  }

  std::vector<OGRLayer*> layers;  // owned by the dataset
  if (options.layers.empty()) {
    for (OGRLayer* layer : dataset->GetLayers()) {
      if (geometryTypeCanHoldLines(layer->GetGeomType())) layers.push_back(layer);
    }
  } else {
    for (const std::string& wanted : options.layers) {
      OGRLayer* layer = dataset->GetLayerByName(wanted.c_str());
      if (!layer) {
        std::vector<std::string> known;
        for (OGRLayer* other : dataset->GetLayers()) known.emplace_back(other->GetName());
        throw InputError(name + ": no layer " + scan::Quoted(wanted) + "; its layers are " +
                         NameList(known));
      }
      if (layer->GetLayerDefn()->GetGeomFieldCount() == 0) {
        throw InputError(name + ": layer " + scan::Quoted(layer->GetName()) +
                         " has no geometry (a table of attributes only)");
      }
      // A layer named twice (in any case) is read once.
      if (std::find(layers.begin(), layers.end(), layer) == layers.end()) layers.push_back(layer);
    }
  }

  if (layers.empty()) refuseWithoutLines(*dataset, name);

  ReadResult result;
  TableReader reader(name, options.strict, result);
  reader.useDriver(dataset->GetDriver()->GetDescription());
  std::vector<std::size_t> firstFeatureOfLayer;
  for (OGRLayer* layer : layers) {
    firstFeatureOfLayer.push_back(result.table.featureIds.size());
    reader.readLayer(*layer, options);
    result.table.layers.emplace_back(layer->GetName());
  }
  reader.finish();
  if (layers.size() == 1) result.table.layer = layers.front()->GetName();
  if (layers.size() > 1) {
    firstFeatureOfLayer.push_back(result.table.featureIds.size());
    for (std::size_t l = 0; l + 1 < firstFeatureOfLayer.size(); ++l) {
      result.table.layerOfFeature.resize(firstFeatureOfLayer[l + 1], static_cast<std::uint32_t>(l));
    }
  }
  if (std::string_view(dataset->GetDriver()->GetDescription()) == "DXF") settleDxfZ(result.table);
  return result;
}

}  // namespace io
