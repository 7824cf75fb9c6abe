/*
 * Moves segments with their attributes between Python and the io library, and runs the join on
 * them. ReadDataset and DatasetOf each fill a segment table, from file bytes or from numpy arrays;
 * RunJoin joins it and returns a Joined that carries the dataset's table on, which WriteDataset
 * and the property getters then read. Segment ends are numbered 2 * segment + end, and Z, M and a
 * polyline's sources are looked up by that number. Each segment names its feature, which indexes
 * the feature ids and the rows of values, so these have to agree in length. Reading, joining and
 * writing release the GIL.
 */
#include "python/datasets.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "io/formats.h"
#include "io/join_request.h"
#include "io/readers.h"
#include "io/table/segment_table.h"
#include "io/writers.h"
#include "python/owned_array.h"
#include "python/request.h"

namespace py = pybind11;

namespace polyjoin_python {
namespace {

using Doubles = py::array_t<double, py::array::c_style>;
using Int64s = py::array_t<std::int64_t, py::array::c_style>;

// Field types by name, as Python sees them.
constexpr std::pair<io::Field::Type, const char*> kTypeNames[] = {
    {io::Field::Type::kInteger, "integer"},   {io::Field::Type::kInteger64, "integer64"},
    {io::Field::Type::kReal, "real"},         {io::Field::Type::kString, "string"},
    {io::Field::Type::kDate, "date"},         {io::Field::Type::kTime, "time"},
    {io::Field::Type::kDateTime, "datetime"}, {io::Field::Type::kBinary, "binary"},
};
// Searched in both directions, by FieldOf and by FieldNamed, so a name added here works both ways.
// A subtype that is not listed comes out as None.
constexpr std::pair<io::Field::Subtype, const char*> kSubtypeNames[] = {
    {io::Field::Subtype::kBoolean, "boolean"},
    {io::Field::Subtype::kInt16, "int16"},
    {io::Field::Subtype::kFloat32, "float32"},
    {io::Field::Subtype::kJson, "json"},
};

// The inverse of FieldNamed: the tuple it gives can be passed back as a field description.
py::tuple FieldOf(const io::Field& field) {
  // Stays "string" for a type that kTypeNames does not list.
  std::string type = "string";
  for (const auto& [known, name] : kTypeNames) {
    if (known == field.type) type = name;
  }
  py::object subtype = py::none();
  for (const auto& [known, name] : kSubtypeNames) {
    if (known == field.subtype) subtype = py::str(name);
  }
  return py::make_tuple(field.name, type, subtype);
}

io::Field FieldNamed(const py::handle& description) {
  const auto parts = description.cast<py::tuple>();
  if (parts.size() < 2 || parts.size() > 3) {
    throw py::value_error("a field is (name, type) or (name, type, subtype)");
  }
  io::Field field;
  field.name = parts[0].cast<std::string>();
  const auto type = parts[1].cast<std::string>();
  // Records whether the search found the name, because an unknown one would otherwise leave the
  // default type in place unnoticed.
  bool known = false;
  for (const auto& [value, name] : kTypeNames) {
    if (type == name) field.type = value, known = true;
  }
  if (!known) throw py::value_error("field " + field.name + ": unknown type '" + type + "'");
  if (parts.size() == 3 && !parts[2].is_none()) {
    const auto subtype = parts[2].cast<std::string>();
    // Used again for the subtype, so it has to start from false.
    known = false;
    for (const auto& [value, name] : kSubtypeNames) {
      if (subtype == name) field.subtype = value, known = true;
    }
    if (!known) {
      throw py::value_error("field " + field.name + ": unknown subtype '" + subtype + "'");
    }
  }
  return field;
}

// The type held by the variant decides the Python type, and the field refines it: the integer 1
// becomes True in a boolean field, and a string becomes bytes in a binary one. An empty variant,
// the NULL, falls through to None.
py::object PythonValue(const io::Field& field, const io::FieldValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    if (field.subtype == io::Field::Subtype::kBoolean) return py::bool_(*integer != 0);
    return py::int_(*integer);
  }
  if (const auto* real = std::get_if<double>(&value)) return py::float_(*real);
  if (const auto* text = std::get_if<std::string>(&value)) {
    if (field.type == io::Field::Type::kBinary) return py::bytes(*text);
    // Undecodable bytes are kept, not replaced, so that text in any
    // encoding comes back as it went in.
    PyObject* decoded = PyUnicode_DecodeUTF8(text->data(), static_cast<py::ssize_t>(text->size()),
                                             "surrogateescape");
    // A null result means that Python has already set its error, which this exception carries on.
    if (!decoded) throw py::error_already_set();
    // Takes over the new reference without raising its count, so the text is freed with the
    // object.
    return py::reinterpret_steal<py::object>(decoded);
  }
  return py::none();
}

// The opposite of PythonValue, for values that come one at a time. The Python object decides what
// is stored, in the order of the tests; the field matters for NaN and for the error text.
io::FieldValue TableValue(const io::Field& field, const py::handle& value) {
  if (value.is_none()) return std::monostate{};
  // Booleans are stored as the integers 0 and 1, and PythonValue turns them back by the field's
  // subtype.
  if (py::isinstance<py::bool_>(value)) return std::int64_t{value.cast<bool>() ? 1 : 0};
  // True for whatever has __index__, so numpy's integers pass as well as Python's int. A value
  // beyond int64 makes the cast throw.
  if (PyIndex_Check(value.ptr())) return value.cast<std::int64_t>();
  if (PyFloat_Check(value.ptr())) {
    const double real = value.cast<double>();
    // pandas marks a missing integer by NaN, so in an integer field it becomes NULL; in a real
    // field NaN stays a value.
    if (field.type == io::Field::Type::kInteger || field.type == io::Field::Type::kInteger64) {
      if (std::isnan(real)) return std::monostate{};
    }
    return real;
  }
  if (py::isinstance<py::bytes>(value)) return value.cast<std::string>();
  if (py::isinstance<py::str>(value)) {
    py::ssize_t size = 0;
    // Undoes the decoding in PythonValue: a byte 0xFF that was read as U+DCFF is written as 0xFF
    // again.
    PyObject* bytes = PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogateescape");
    if (!bytes) throw py::error_already_set();
    const auto owned = py::reinterpret_steal<py::bytes>(bytes);
    char* data = nullptr;
    // data points into the bytes object, so the text is copied while owned still holds it. The
    // explicit size keeps NUL bytes inside the text.
    PyBytes_AsStringAndSize(owned.ptr(), &data, &size);
    return std::string(data, static_cast<std::size_t>(size));
  }
  // Catches number types that are not subclasses of float, such as Decimal or numpy's float32.
  if (py::hasattr(value, "__float__")) return value.cast<double>();
  throw py::type_error("field " + field.name + ": cannot hold a " +
                       py::str(py::type::of(value).attr("__name__")).cast<std::string>());
}

template <typename T>
py::array CopyOf(const std::vector<T>& values, std::vector<py::ssize_t> shape) {
  // The array gets its own copy and stays valid when the dataset is gone. Without the write flag
  // an edit raises an error, where it would otherwise change a copy that the dataset does not see.
  std::vector<T> copy(values);
  py::array array = ArrayOwningVector(std::move(copy), std::move(shape));
  // The dataset's arrays are views on what it holds: read them, copy to edit.
  array.attr("setflags")(py::arg("write") = false);
  return array;
}

// Indices (size_t) as a read-only int64 array.
py::array IndexArray(const std::vector<std::size_t>& indices) {
  static_assert(sizeof(std::size_t) == sizeof(std::int64_t), "indices are copied as int64");
  py::array_t<std::int64_t> array(static_cast<py::ssize_t>(indices.size()));
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!indices.empty()) {
    std::memcpy(array.mutable_data(), indices.data(), indices.size() * sizeof(std::int64_t));
  }
  array.attr("setflags")(py::arg("write") = false);
  return array;
}

// Flags as a read-only bool array.
py::array FlagArray(const std::vector<std::uint8_t>& flags) {
  py::array_t<bool> array(static_cast<py::ssize_t>(flags.size()));
  // numpy expects a bool to be exactly 0 or 1, so a nonzero flag is normalised here and the bytes
  // are not copied as they are.
  for (std::size_t i = 0; i < flags.size(); ++i) array.mutable_at(i) = flags[i] != 0;
  array.attr("setflags")(py::arg("write") = false);
  return array;
}

// Parses a file that is already in memory. Only formats with a native read route are accepted; a
// known format that needs another route gets the same error as an unknown name.
Dataset ReadDataset(const py::bytes& data, const std::string& formatName, const std::string& name,
                    bool strict) {
  const std::optional<io::Format> format = io::FormatNamed(formatName);
  if (!format || io::InfoOf(*format).read != io::Route::kNative) {
    throw py::value_error("unknown input format '" + formatName + "' (one of " +
                          io::FormatList(true, true) + ")");
  }
  char* bytes = nullptr;
  py::ssize_t size = 0;
  // Gives a pointer into the bytes object without a copy. The caller's reference keeps that object
  // alive and its content does not change, so the reader can use it with the GIL released.
  if (PyBytes_AsStringAndSize(data.ptr(), &bytes, &size) != 0) throw py::error_already_set();
  io::ReadResult read;
  {
    py::gil_scoped_release release;
    read = io::ReadSegments(*format, std::string_view(bytes, static_cast<std::size_t>(size)), name,
                            {.strict = strict});
  }
  return DatasetOfRead(std::move(read), name);
}

// Fills column `c` of `values` from a one-dimensional numpy array of
// booleans, integers, reals or fixed-width bytes (a masked array's mask marks
// its NULLs) in one pass, where value by value would cost a Python object
// each; returns false for anything else, which goes value by value.
bool FilledFromArray(const io::Field& field, const py::handle& column, std::size_t c,
                     std::vector<io::ValueRow>& values) {
  // Each return of false comes before the first value is set, so the caller can go through the
  // column again from the start.
  if (!py::isinstance<py::array>(column)) return false;
  const py::module_ numpy = py::module_::import("numpy");
  // Lays out a strided or reversed column without gaps, so that it can be walked by pointer. This
  // drops the mask of a masked array, which is why the mask is taken from the column itself below.
  const py::array data = numpy.attr("ascontiguousarray")(column);
  // numpy's kind letters: b for booleans, i and u for signed and unsigned integers, f for reals, S
  // for fixed-width bytes. Object, text and date arrays have other letters and are left to
  // TableValue.
  const char kind = data.dtype().kind();
  // Unsigned 64-bit values past int64's range must fail as they do one by one.
  const bool wideUnsigned = kind == 'u' && data.dtype().itemsize() >= 8;
  if (data.ndim() != 1 || wideUnsigned ||
      (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f' && kind != 'S')) {
    return false;
  }
  const std::size_t features = values.size();
  // Checked before the loops, which index the column by feature.
  if (static_cast<std::size_t>(data.shape(0)) != features) {
    throw py::value_error("field " + field.name + " must have one value per feature");
  }
  using Flags = py::array_t<bool, py::array::c_style | py::array::forcecast>;
  // For a column without a mask this is an array full of false, so the loops need no second case.
  const Flags nulls = numpy.attr("ma").attr("getmaskarray")(column);
  const bool* isNull = nulls.data();
  if (kind == 'S') {
    // numpy pads shorter values with NUL bytes, which are no part of them.
    const auto width = static_cast<std::size_t>(data.dtype().itemsize());
    const char* text = static_cast<const char*>(data.data());
    // text moves on in the loop header, so that skipping a NULL still leads to the next value.
    for (std::size_t f = 0; f < features; ++f, text += width) {
      if (isNull[f]) continue;
      // Cut from the right alone: in a width of 5, "ab" followed by three NUL bytes gives "ab",
      // while a NUL between other bytes is kept.
      std::size_t size = width;
      while (size > 0 && text[size - 1] == '\0') --size;
      values[f].set(c, std::string(text, size));
    }
  } else if (kind == 'f') {
    // Narrower reals such as float32 are widened here, so that the loop reads a single type.
    const auto reals = py::array_t<double, py::array::c_style | py::array::forcecast>(data);
    const bool integral =
        field.type == io::Field::Type::kInteger || field.type == io::Field::Type::kInteger64;
    for (std::size_t f = 0; f < features; ++f) {
      const double real = reals.data()[f];
      // The same rule as in TableValue: NaN is NULL in an integer field and a value in other
      // fields. A NULL leaves its row untouched.
      if (!isNull[f] && !(integral && std::isnan(real))) values[f].set(c, real);
    }
  } else {
    // Booleans become 0 and 1 and narrower integers are widened. None can overflow, as 64-bit
    // unsigned arrays were turned away above.
    const auto integers =
        py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>(data);
    for (std::size_t f = 0; f < features; ++f) {
      if (!isNull[f]) values[f].set(c, integers.data()[f]);
    }
  }
  return true;
}

// Segments (n, 2, 2|3) with M per end (n, 2) as the table's; each segment
// takes its feature, or its position. Returns how many features that names.
std::size_t SegmentsInto(io::SegmentTable& table, const Doubles& segments,
                         const std::optional<Doubles>& m, const std::optional<Int64s>& feature,
                         const std::string& name) {
  // The shape comes first, since the loop below reads through a bare pointer.
  if (segments.ndim() != 3 || segments.shape(1) != 2 ||
      (segments.shape(2) != 2 && segments.shape(2) != 3)) {
    throw py::value_error("segments must have shape (n, 2, 2) or (n, 2, 3)");
  }
  const auto n = static_cast<std::size_t>(segments.shape(0));
  const auto d = static_cast<std::size_t>(segments.shape(2));
  table.segments.resize(n);
  table.hasZ = d == 3;
  if (table.hasZ) table.z.resize(2 * n);
  const double* data = segments.data();
  // Walks ends, not segments: end e belongs to segment e / 2 and is its start or its end by e % 2.
  // End 5 is the second end of segment 2 and is read at data + 5 * d.
  for (std::size_t e = 0; e < 2 * n; ++e) {
    const double* p = data + e * d;
    // NaN or infinity is refused in x and y. Z is not tested, as NaN there means that the end has
    // none.
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) {
      throw io::InputError(name + ": segment " + std::to_string(e / 2) +
                           " has a non-finite x or y");
    }
    table.segments[e / 2].pts[e % 2] = {p[0], p[1]};
    if (table.hasZ) table.z[e] = p[2];
  }
  if (m) {
    if (m->ndim() != 2 || static_cast<std::size_t>(m->shape(0)) != n || m->shape(1) != 2) {
      throw py::value_error("m must have shape (n, 2): one value per segment end");
    }
    table.hasM = true;
    // The rows of (n, 2) already lie in the order 2 * segment + end, so the values are copied as
    // one block.
    table.m.assign(m->data(), m->data() + 2 * n);
  }
  // Without a feature array each segment is a feature of its own.
  std::size_t features = n;
  if (feature) {
    if (feature->ndim() != 1 || static_cast<std::size_t>(feature->shape(0)) != n) {
      throw py::value_error("feature must have one value per segment");
    }
    features = 0;
    table.feature.resize(n);
    for (std::size_t s = 0; s < n; ++s) {
      const std::int64_t f = feature->data()[s];
      if (f < 0) throw py::value_error("feature must not be negative");
      table.feature[s] = static_cast<std::size_t>(f);
      // The count is the largest index plus one: features [0, 0, 4] give 5, where 1 to 3 have no
      // segment.
      features = std::max(features, table.feature[s] + 1);
    }
  } else {
    table.feature.resize(n);
    for (std::size_t s = 0; s < n; ++s) table.feature[s] = s;
  }
  return features;
}

// Line strings as the table's segments: line i has the vertices coords[offsets[i]]
// to coords[offsets[i + 1] - 1] (x, y and optionally Z), M one per vertex, and
// every two consecutive vertices are a segment, numbered line by line; the
// segments take their line's feature, or the line's position. Returns how
// many features that names. Callers that hold parsed geometries (the QGIS
// plugin) hand them over so without building a segment array first.
std::size_t LineStringsInto(io::SegmentTable& table, const Doubles& coords, const Int64s& offsets,
                            const std::optional<Doubles>& m, const std::optional<Int64s>& feature,
                            const std::string& name) {
  // The shapes and offsets are checked before the table is sized, because both the sizes and the
  // reads below are worked out from them.
  if (coords.ndim() != 2 || (coords.shape(1) != 2 && coords.shape(1) != 3)) {
    throw py::value_error("with offsets, the vertices must have shape (v, 2) or (v, 3)");
  }
  const auto vertices = static_cast<std::size_t>(coords.shape(0));
  const auto d = static_cast<std::size_t>(coords.shape(1));
  if (offsets.ndim() != 1) throw py::value_error("offsets must be one-dimensional");
  // L lines need L + 1 offsets. An empty array is taken as no lines, which also avoids 0 - 1 in an
  // unsigned type.
  const std::size_t lines =
      offsets.shape(0) > 0 ? static_cast<std::size_t>(offsets.shape(0)) - 1 : 0;
  const std::int64_t* o = offsets.data();
  for (std::size_t line = 0; line < lines; ++line) {
    // Checked for each line, as the loops below turn offsets into pointers without a further test.
    // Equal neighbours are allowed and mean an empty line.
    if (o[line] < 0 || o[line + 1] < o[line] || static_cast<std::size_t>(o[line + 1]) > vertices) {
      throw py::value_error("offsets must not decrease and must stay within the vertices");
    }
  }
  if (m && (m->ndim() != 1 || static_cast<std::size_t>(m->shape(0)) != vertices)) {
    throw py::value_error("with offsets, m must have one value per vertex");
  }
  if (feature && (feature->ndim() != 1 || static_cast<std::size_t>(feature->shape(0)) != lines)) {
    throw py::value_error("with offsets, feature must have one value per line string");
  }
  // A line of v vertices has v - 1 segments: offsets [0, 3, 3, 5] give 2 + 0 + 1 = 3.
  std::size_t segments = 0;
  for (std::size_t line = 0; line < lines; ++line) {
    // Passes over empty lines, whose count would be -1 and wrap around in the cast.
    if (o[line + 1] > o[line]) segments += static_cast<std::size_t>(o[line + 1] - o[line] - 1);
  }
  table.segments.resize(segments);
  table.feature.resize(segments);
  table.hasZ = d == 3;
  if (table.hasZ) table.z.resize(2 * segments);
  table.hasM = m.has_value();
  if (table.hasM) table.m.resize(2 * segments);
  const double* xyz = coords.data();
  // Without a feature array the lines are the features, and one without segments still counts.
  // With the array, the count grows to the largest index plus one.
  std::size_t features = feature ? 0 : lines;
  std::size_t s = 0;
  for (std::size_t line = 0; line < lines; ++line) {
    std::size_t owner = line;
    if (feature) {
      if (feature->data()[line] < 0) throw py::value_error("feature must not be negative");
      owner = static_cast<std::size_t>(feature->data()[line]);
      features = std::max(features, owner + 1);
    }
    // s runs on across the lines, while v starts again at each line's offset. Lines with no vertex
    // or a single one do not enter the loop, in step with the count made above.
    for (auto v = static_cast<std::size_t>(o[line]); v + 1 < static_cast<std::size_t>(o[line + 1]);
         ++v, ++s) {
      // An inner vertex is read twice, as the end of one segment and as the start of the next,
      // each time with its Z and M.
      for (std::size_t end = 0; end < 2; ++end) {
        const double* p = xyz + (v + end) * d;
        if (!std::isfinite(p[0]) || !std::isfinite(p[1])) {
          throw io::InputError(name + ": segment " + std::to_string(s) +
                               " has a non-finite x or y");
        }
        table.segments[s].pts[end] = {p[0], p[1]};
        if (table.hasZ) table.z[2 * s + end] = p[2];
        if (table.hasM) table.m[2 * s + end] = m->data()[v + end];
      }
      table.feature[s] = owner;
    }
  }
  return features;
}

// A dataset of segments (n, 2, 2|3), or of line strings (with offsets), and
// their features' values, for callers that hold their data themselves (the
// QGIS plugin).
Dataset DatasetOf(const Doubles& segments, const std::optional<Int64s>& offsets,
                  const std::optional<Doubles>& m, const std::optional<Int64s>& feature,
                  const std::optional<Int64s>& featureIds, const py::list& fields,
                  const py::list& columns, const std::string& crsCode, const std::string& crsWkt,
                  const std::string& name) {
  // Filled in a fixed order: geometry first, since it tells how many features are named, then the
  // ids, which may raise that number, then one row of values per feature.
  Dataset dataset;
  dataset.name = name;
  io::SegmentTable& table = *dataset.table;
  std::size_t features = 0;
  if (offsets) {
    features = LineStringsInto(table, segments, *offsets, m, feature, name);
  } else {
    features = SegmentsInto(table, segments, m, feature, name);
  }
  if (featureIds) {
    // More ids than named features are allowed and add features without segments: feature [0, 2]
    // names 3 features, and 5 ids make it 5. Fewer would leave a segment pointing past the ids.
    if (featureIds->ndim() != 1 || static_cast<std::size_t>(featureIds->shape(0)) < features) {
      throw py::value_error("feature_ids must have one id per feature");
    }
    // From here on the ids set the count, which each column must match.
    features = static_cast<std::size_t>(featureIds->shape(0));
    table.featureIds.assign(featureIds->data(), featureIds->data() + features);
  } else {
    table.featureIds.resize(features);
    for (std::size_t f = 0; f < features; ++f) table.featureIds[f] = static_cast<std::int64_t>(f);
  }
  // Checked before columns is indexed by the position of a field.
  if (columns.size() != fields.size()) {
    throw py::value_error("columns must hold one column per field");
  }
  for (const py::handle description : fields) table.fields.push_back(FieldNamed(description));
  // The rows have to exist before the loop, which sets one column after another across all of
  // them.
  table.values.resize(features);
  for (std::size_t c = 0; c < table.fields.size(); ++c) {
    if (FilledFromArray(table.fields[c], columns[c], c, table.values)) continue;
    // Taken without a type check; len and indexing raise Python's own error if the object does not
    // support them.
    const auto column = py::reinterpret_borrow<py::sequence>(columns[c]);
    if (static_cast<std::size_t>(py::len(column)) != features) {
      throw py::value_error("field " + table.fields[c].name + " must have one value per feature");
    }
    for (std::size_t f = 0; f < features; ++f) {
      table.values[f].set(c, TableValue(table.fields[c], column[f]));
    }
  }
  table.crsCode = crsCode;
  table.crsWkt = crsWkt;
  return dataset;
}

// One item per feature in feature order, with None for NULL. It is also the way out for
// ColumnArray when a type has no numeric array.
py::list ColumnOf(const io::SegmentTable& table, std::size_t field) {
  py::list column;
  for (std::size_t f = 0; f < table.values.size(); ++f) {
    column.append(PythonValue(table.fields[field], table.value(f, field)));
  }
  return column;
}

// One field's values as a column in bulk: integers (and booleans) without
// NULL as an int64 (bool) array, integers with NULL and reals as float64
// with NaN for NULL, as GeoPandas reads them from files; anything else a
// list of values.
py::object ColumnArray(const io::SegmentTable& table, std::size_t field) {
  const io::Field& f = table.fields[field];
  const std::size_t features = table.values.size();
  const bool integral =
      f.type == io::Field::Type::kInteger || f.type == io::Field::Type::kInteger64;
  // Text, dates and binary values are left as Python objects, made one by one.
  if (!integral && f.type != io::Field::Type::kReal) return ColumnOf(table, field);
  bool anyNull = false;
  // Stops at the first NULL, as a single one decides the type of the result.
  for (std::size_t i = 0; i < features && !anyNull; ++i) {
    anyNull = std::holds_alternative<std::monostate>(table.value(i, field));
  }
  if (integral && !anyNull) {
    std::vector<std::int64_t> values(features);
    for (std::size_t i = 0; i < features; ++i) {
      values[i] = std::get<std::int64_t>(table.value(i, field));
    }
    py::array array = ArrayOwningVector(std::move(values), {static_cast<py::ssize_t>(features)});
    // Converted last, so that booleans share the integer path. With a NULL among them they come
    // out as 0.0, 1.0 and NaN, by the path below.
    if (f.subtype == io::Field::Subtype::kBoolean) return array.attr("astype")("bool");
    return array;
  }
  // Starts as NaN throughout, so a NULL needs no case in the loop. Integers beyond 2^53 may be
  // rounded here: 9007199254740993 becomes 9007199254740992.
  std::vector<double> values(features, std::nan(""));
  for (std::size_t i = 0; i < features; ++i) {
    const io::FieldValue& value = table.value(i, field);
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
      values[i] = static_cast<double>(*integer);
    } else if (const auto* real = std::get_if<double>(&value)) {
      values[i] = *real;
    }
  }
  return ArrayOwningVector(std::move(values), {static_cast<py::ssize_t>(features)});
}

// The features' line strings, from their segments: a feature's segments in
// order, a new line string wherever one does not start at the end (x, y and
// Z) of the one before. coords (m, 2|3), offsets per line string, and parts:
// feature f has the line strings [parts[f], parts[f + 1]), none where it had
// no line.
py::tuple FeatureLines(const Dataset& dataset) {
  // With the segments A to B, B to C and D to E in feature 0, the coords are A B C D E, the
  // offsets [0, 3, 5] and the parts [0, 2]. Feature indices must stay below the number of feature
  // ids, because they index the line counts.
  const io::SegmentTable& table = *dataset.table;
  const std::size_t n = table.segments.size();
  const std::size_t features = table.featureIds.size();
  const std::size_t d = table.hasZ ? 3 : 2;
  std::vector<double> coords;
  // Starts with 0, so a table without segments still gives valid offsets for no lines.
  std::vector<std::int64_t> offsets{0};
  std::vector<std::int64_t> parts(features + 1, 0);
  {
    const py::gil_scoped_release release;
    // Readers give a feature's segments together and features in order; a
    // table built otherwise is put in that order first.
    std::vector<std::size_t> order(n);
    for (std::size_t s = 0; s < n; ++s) order[s] = s;
    if (!std::is_sorted(table.feature.begin(), table.feature.end())) {
      // The sort must be stable: it keeps a feature's segments in their given order, on which the
      // joining below depends.
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return table.feature[a] < table.feature[b];
      });
    }
    // An estimate: a line string of k segments needs k + 1 vertices, and this leaves room for
    // about one new line per four segments. With more, the vector grows.
    coords.reserve(d * (n + n / 4 + 1));
    const auto push = [&](std::size_t end) {
      const geometry::Coord& p = table.segments[end / 2].pts[end % 2];
      coords.push_back(p.x);
      coords.push_back(p.y);
      if (d == 3) coords.push_back(table.z[end]);
    };
    // Compares bits and not values: two NaN with the same bits are equal, so ends without Z can
    // join, while 0.0 and -0.0 differ.
    const auto sameBits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    std::size_t previous = ~std::size_t{0};  // the segment before, in the same feature
    std::vector<std::int64_t> lines(features, 0);
    for (const std::size_t s : order) {
      const std::size_t f = table.feature[s];
      // The first segment has nothing to join, and a change of feature starts a new line string
      // even where the ends touch.
      bool joins = previous != ~std::size_t{0} && table.feature[previous] == f;
      if (joins) {
        const geometry::Coord& end = table.segments[previous].pts[1];
        const geometry::Coord& start = table.segments[s].pts[0];
        // Z counts as well, so a jump in height between two segments splits the line. M is not
        // compared.
        joins = sameBits(end.x, start.x) && sameBits(end.y, start.y) &&
                (d == 2 || sameBits(table.z[2 * previous + 1], table.z[2 * s]));
      }
      if (!joins) {
        // Closes the line string before this one. For the first there is none, and the last is
        // closed after the loop.
        if (previous != ~std::size_t{0})
          offsets.push_back(static_cast<std::int64_t>(coords.size() / d));
        push(2 * s);
        ++lines[f];
      }
      // A segment that joins adds its end alone, since its start is already the last vertex.
      push(2 * s + 1);
      previous = s;
    }
    if (previous != ~std::size_t{0})
      offsets.push_back(static_cast<std::int64_t>(coords.size() / d));
    // A running sum: line counts [2, 0, 1] give parts [0, 2, 2, 3], so a feature without lines has
    // an empty range.
    for (std::size_t f = 0; f < features; ++f) parts[f + 1] = parts[f] + lines[f];
  }
  // Both are read before the vectors are moved from. lineCount is the length of offsets, one more
  // than the number of line strings.
  const auto vertices = static_cast<py::ssize_t>(coords.size() / d);
  const auto lineCount = static_cast<py::ssize_t>(offsets.size());
  return py::make_tuple(
      ArrayOwningVector(std::move(coords), {vertices, static_cast<py::ssize_t>(d)}),
      ArrayOwningVector(std::move(offsets), {lineCount}),
      ArrayOwningVector(std::move(parts), {static_cast<py::ssize_t>(features + 1)}));
}

// Takes the join's options as keywords. groups is pulled out before RequestOf reads the rest, as
// it is an array handed to the join itself and no part of the request.
Joined RunJoin(const Dataset& dataset, const py::kwargs& given) {
  // Groups made already (groups_of), one per segment, join in place of group_by.
  py::dict options(given);
  std::optional<py::array_t<std::uint32_t, py::array::c_style>> groups;
  if (options.contains("groups")) {
    const py::object value = options.attr("pop")("groups");
    // None is the same as leaving groups out.
    if (!value.is_none()) groups = value.cast<py::array_t<std::uint32_t, py::array::c_style>>();
  }
  std::span<const std::uint32_t> groupSpan;
  if (groups) {
    if (groups->ndim() != 1 ||
        static_cast<std::size_t>(groups->shape(0)) != dataset.table->segments.size()) {
      throw py::value_error("groups must have one value per segment");
    }
    // Points into the array held by groups, which therefore has to live until the join is done.
    groupSpan = {groups->data(), static_cast<std::size_t>(groups->shape(0))};
  }
  // A dataset may also be made into polygons (polygons, keep_lines): its
  // fields give the polygons their attributes, which arrays have none of.
  const io::JoinRequest request = RequestOf(options);
  // The result carries the dataset's table along, because Z, M and the CRS of the polylines are
  // looked up there later.
  Joined joined{dataset.table, std::make_shared<io::JoinedDataset>()};
  // The options had to be read before this, as that touches Python objects; the join works on C++
  // data alone.
  py::gil_scoped_release release;
  try {
    *joined.joined = io::RunJoin(*dataset.table, request, groupSpan);
  } catch (const io::UnknownFieldError& error) {
    // Building this exception needs no GIL, as it is a C++ object. Leaving the function takes the
    // GIL back before pybind11 raises the KeyError in Python.
    throw py::key_error("group_by: " + std::string(error.what()));
  }
  return joined;
}

// Mirrors ReadDataset, but asks for a native write route, so a format that can be read is not
// accepted for that reason alone.
py::bytes WriteDataset(const Joined& joined, const std::string& formatName) {
  const std::optional<io::Format> format = io::FormatNamed(formatName);
  if (!format || io::InfoOf(*format).write != io::Route::kNative) {
    throw py::value_error("unknown output format '" + formatName + "' (one of " +
                          io::FormatList(false, true) + ")");
  }
  std::string text;
  {
    py::gil_scoped_release release;
    // The writer gets the input table beside the result, since the polylines refer back to the
    // ends they came from.
    const io::JoinedDataset& result = *joined.joined;
    io::WritePolylines(*format,
                       io::Drawing{.input = *joined.table,
                                   .lines = result.lines,
                                   .provenance = result.provenance,
                                   .attributes = &result.attributes,
                                   .polygonRings = result.polygonRings},
                       text);
  }
  // Made after the block, as creating a Python object needs the GIL. The string's own length is
  // used, so NUL bytes in the output are kept.
  return py::bytes(text);
}

// The tool's own field names as Python sees them, by what each field holds.
py::dict DictOfToolFieldNames(const io::ToolFieldNames& n) {
  // The keys are fixed and the values are the names in use, so Python code can find a field even
  // when its name had to be changed.
  py::dict names;
  names["index"] = n.index;
  names["closed"] = n.closed;
  names["segments"] = n.segments;
  names["reversed"] = n.reversed;
  names["fids"] = n.fids;
  return names;
}

}  // namespace

// Takes the table and the warnings out of the result without copying them, so read is used up
// afterwards. The skipped elements are kept just as their summary.
Dataset DatasetOfRead(io::ReadResult&& read, const std::string& name) {
  Dataset dataset;
  *dataset.table = std::move(read.table);
  dataset.name = name;
  dataset.skipped = read.skipped.summary();
  dataset.warnings = std::move(read.warnings);
  return dataset;
}

// Registers both classes before the functions that take or return them, so that pybind11 can put
// their Python names into the signatures. No constructor is bound: a Dataset comes from functions
// such as read_dataset or dataset, and a JoinedDataset from run_join. The array getters build a
// new array at each access, so a caller that needs one in a loop should keep it.
void BindDatasets(py::module_& m) {
  py::class_<Dataset>(m, "Dataset",
                      "Segments with their ends' Z and M, the features they came from with "
                      "those features' fields and values, and the CRS: what a reader gives "
                      "and a join takes.")
      .def("__len__", [](const Dataset& d) { return d.table->segments.size(); })
      .def_property_readonly(
          "segments",
          [](const Dataset& d) {
            // Relies on a segment being exactly four doubles in the order x, y, x, y. Two segments
            // fill 8 values, which the shape then splits into (2, 2, 2).
            std::vector<double> flat(4 * d.table->segments.size());
            std::memcpy(flat.data(), d.table->segments.data(), flat.size() * sizeof(double));
            return CopyOf(flat, {static_cast<py::ssize_t>(d.table->segments.size()), 2, 2});
          },
          "(n, 2, 2) float64, read-only.")
      .def_property_readonly(
          "z",
          [](const Dataset& d) -> py::object {
            // None tells a table without Z from one whose ends happen to have NaN throughout.
            if (!d.table->hasZ) return py::none();
            // The 2 * n values already lie in the order of the ends, so the shape alone makes them
            // (n, 2).
            return CopyOf(d.table->z, {static_cast<py::ssize_t>(d.table->segments.size()), 2});
          },
          "(n, 2) per segment end, NaN where an end has none; None without Z.")
      .def_property_readonly(
          "m",
          [](const Dataset& d) -> py::object {
            if (!d.table->hasM) return py::none();
            return CopyOf(d.table->m, {static_cast<py::ssize_t>(d.table->segments.size()), 2});
          },
          "(n, 2) per segment end, NaN where an end has none; None without M.")
      .def_property_readonly(
          "feature", [](const Dataset& d) { return IndexArray(d.table->feature); },
          "(n,) int64: the feature of each segment.")
      .def_property_readonly(
          "feature_ids",
          [](const Dataset& d) {
            return CopyOf(d.table->featureIds,
                          {static_cast<py::ssize_t>(d.table->featureIds.size())});
          },
          "The features' ids in the input (FID, or position).")
      .def_property_readonly(
          "fields",
          [](const Dataset& d) {
            py::list fields;
            for (const io::Field& field : d.table->fields) fields.append(FieldOf(field));
            return fields;
          },
          "The fields as (name, type, subtype or None).")
      .def(
          "column",
          [](const Dataset& d, const std::string& name) {
            const std::vector<std::string> names{name};
            // One name is looked up, so the first position is that of the field asked for.
            return ColumnOf(*d.table, io::FieldPositions(*d.table, names).front());
          },
          py::arg("name"), "The values of field `name`, one per feature (None for NULL).")
      .def_property_readonly(
          "crs",
          [](const Dataset& d) -> py::object {
            // The code wins where both are set, and an empty string counts as not known.
            if (!d.table->crsCode.empty()) return py::str(d.table->crsCode);
            if (!d.table->crsWkt.empty()) return py::str(d.table->crsWkt);
            return py::none();
          },
          "The CRS: its authority's code (\"EPSG:25832\") where known, else its WKT, or None.")
      .def_property_readonly(
          "layers", [](const Dataset& d) { return d.table->layers; },
          "The GIS layers read, in order (none for the native formats).")
      .def_property_readonly(
          "layer_of_feature",
          [](const Dataset& d) -> py::object {
            if (d.table->layerOfFeature.empty()) return py::none();
            // Copied element by element, so that Python gets int64 whatever integer type the table
            // holds.
            const std::vector<std::int64_t> values(d.table->layerOfFeature.begin(),
                                                   d.table->layerOfFeature.end());
            return CopyOf(values, {static_cast<py::ssize_t>(values.size())});
          },
          "With several layers, the position in `layers` of each feature's layer; else None.")
      .def(
          "column_array",
          [](const Dataset& d, const std::string& name) {
            const std::vector<std::string> names{name};
            return ColumnArray(*d.table, io::FieldPositions(*d.table, names).front());
          },
          py::arg("name"),
          "The values of field `name` in bulk: integers without NULL as int64 (booleans as "
          "bool), numbers otherwise as float64 with NaN for NULL, other types as a list.")
      .def(
          "groups_of",
          [](const Dataset& d, const std::vector<std::string>& names) {
            const std::vector<std::size_t> fields = io::FieldPositions(*d.table, names);
            std::vector<std::uint32_t> groups;
            {
              const py::gil_scoped_release release;
              groups = io::GroupsOf(*d.table, fields);
            }
            // Without names each segment is put in group 0, so that the result still has one value
            // per segment, as RunJoin requires.
            if (fields.empty()) groups.assign(d.table->segments.size(), 0);
            const auto n = static_cast<py::ssize_t>(groups.size());
            return ArrayOwningVector(std::move(groups), {n});
          },
          py::arg("names"),
          "One group per segment by the group rule over the fields `names` (uint32), as "
          "run_join groups by them; run_join takes it as `groups`.")
      .def("feature_lines", &FeatureLines,
           "(coords, offsets, parts): the line strings of the features, feature f having "
           "those of [parts[f], parts[f + 1]); a line string ends where the next segment "
           "does not start at its end.")
      .def_readonly("name", &Dataset::name)
      .def_readonly("skipped", &Dataset::skipped)
      .def_readonly("warnings", &Dataset::warnings)
      .def("__repr__", [](const Dataset& d) {
        return "Dataset(" + std::to_string(d.table->segments.size()) + " segments, " +
               std::to_string(d.table->featureIds.size()) + " features, " +
               std::to_string(d.table->fields.size()) + " fields)";
      });

  py::class_<Joined>(m, "JoinedDataset",
                     "The polylines of a dataset with their attributes, as the tool writes "
                     "them.")
      .def("__len__", [](const Joined& j) { return j.joined->lines.size(); })
      .def_property_readonly(
          "coords",
          [](const Joined& j) {
            const auto& lines = j.joined->lines;
            const bool z = j.table->hasZ;
            const std::size_t d = z ? 3 : 2;
            std::vector<double> coords(d * lines.points.size());
            for (std::size_t v = 0; v < lines.points.size(); ++v) {
              coords[d * v] = lines.points[v].x;
              coords[d * v + 1] = lines.points[v].y;
              // sources[v] is the number of the end that gave vertex v, and z is indexed by the
              // same number: source 5 is the second end of segment 2.
              if (z) coords[d * v + 2] = j.table->z[lines.sources[v]];
            }
            return CopyOf(coords, {static_cast<py::ssize_t>(lines.points.size()),
                                   static_cast<py::ssize_t>(d)});
          },
          "(m, 2) or (m, 3) float64: the vertices, with the Z of the end that gave each.")
      .def_property_readonly(
          "m",
          [](const Joined& j) -> py::object {
            // M is read from the input table through sources, as Z is in coords.
            if (!j.table->hasM) return py::none();
            const auto& lines = j.joined->lines;
            std::vector<double> m(lines.points.size());
            for (std::size_t v = 0; v < m.size(); ++v) m[v] = j.table->m[lines.sources[v]];
            return CopyOf(m, {static_cast<py::ssize_t>(m.size())});
          },
          "(m,) float64: each vertex's M; None without M.")
      .def_property_readonly("offsets",
                             [](const Joined& j) { return IndexArray(j.joined->lines.offsets); })
      .def_property_readonly("closed",
                             [](const Joined& j) { return FlagArray(j.joined->lines.closed); })
      .def_property_readonly("sources",
                             [](const Joined& j) { return IndexArray(j.joined->lines.sources); })
      .def_property_readonly("segments",
                             [](const Joined& j) -> py::object {
                               // None says that the join ran without provenance, where an empty
                               // array could be taken for a result without segments.
                               if (!j.joined->provenance) return py::none();
                               return IndexArray(j.joined->lines.segments);
                             })
      .def_property_readonly("reversed",
                             [](const Joined& j) -> py::object {
                               if (!j.joined->provenance) return py::none();
                               return FlagArray(j.joined->lines.reversed);
                             })
      .def_property_readonly(
          "fields",
          [](const Joined& j) {
            py::list fields;
            for (const io::Field& field : j.joined->attributes.fields) {
              fields.append(FieldOf(field));
            }
            return fields;
          },
          "The fields each polyline carries (the group fields, then with keep the others).")
      .def_property_readonly(
          "rows",
          [](const Joined& j) {
            const io::LineAttributes& a = j.joined->attributes;
            py::list rows;
            for (const auto& row : a.rows) {
              py::list values;
              for (std::size_t f = 0; f < row.size(); ++f) {
                // A stored value alone does not tell a boolean from an integer or bytes from text,
                // so the field at the same position goes with it.
                values.append(PythonValue(a.fields[f], row[f]));
              }
              rows.append(values);
            }
            return rows;
          },
          "Per polyline, its values of `fields`.")
      .def_property_readonly(
          "fids",
          [](const Joined& j) -> py::object {
            if (!j.joined->provenance) return py::none();
            return py::cast(j.joined->attributes.fids);
          },
          "With provenance, per polyline the ids of its features, each once, in chain order.")
      .def_property_readonly(
          "tool_field_names",
          [](const Joined& j) { return DictOfToolFieldNames(j.joined->attributes.names); },
          "The names of the tool's own fields beside the input's (\"closed\", or \"closed_\" "
          "where an input field has that name).")
      .def_property_readonly(
          "collections",
          [](const Joined& j) -> py::object {
            const auto& c = j.joined->attributes.collections;
            // An empty vector stands for a join without collect and becomes None.
            if (c.empty()) return py::none();
            return IndexArray(c);
          },
          "With collect, where each group's lines start, and their end; None otherwise.")
      .def_property_readonly(
          "polygon_offsets",
          [](const Joined& j) -> py::object {
            if (j.joined->polygonRings.empty()) return py::none();
            return IndexArray(j.joined->polygonRings);
          },
          "With polygons, where each polygon's rings (shell, then holes) start among the "
          "lines, and their end; the lines after the last are those left over. None for a "
          "join.")
      .def_property_readonly(
          "polygon_counts",
          [](const Joined& j) {
            py::dict counts;
            counts["polygons"] = j.joined->PolygonCount();
            counts["holes"] = j.joined->holeCount;
            counts["dangles"] = j.joined->dangleCount;
            counts["cut_edges"] = j.joined->cutEdgeCount;
            return counts;
          },
          "The polygons, holes, dangles and cut edges, as the tool's --stats counts them.")
      .def_property_readonly("crs",
                             [](const Joined& j) -> py::object {
                               // The same choice as in Dataset.crs, made on the table that the
                               // join carried along.
                               if (!j.table->crsCode.empty()) return py::str(j.table->crsCode);
                               if (!j.table->crsWkt.empty()) return py::str(j.table->crsWkt);
                               return py::none();
                             })
      .def("__repr__", [](const Joined& j) {
        return "JoinedDataset(" + std::to_string(j.joined->lines.size()) + " polylines, " +
               std::to_string(j.joined->closedCount) + " closed)";
      });

  m.def("read_dataset", &ReadDataset, py::arg("data"), py::arg("format"), py::arg("name"),
        py::kw_only(), py::arg("strict") = false,
        "Reads `data` (bytes) in one of the tool's native formats into a Dataset, with its "
        "fields and CRS. Bad input raises InputError 'NAME:LINE:COLUMN: ...'.");
  // Everything after segments goes by keyword, so that optional arrays of the same type, such as
  // feature and feature_ids, cannot be swapped by position.
  m.def("dataset", &DatasetOf, py::arg("segments"), py::kw_only(), py::arg("offsets") = py::none(),
        py::arg("m") = py::none(), py::arg("feature") = py::none(),
        py::arg("feature_ids") = py::none(), py::arg("fields") = py::list(),
        py::arg("columns") = py::list(), py::arg("crs_code") = "", py::arg("crs_wkt") = "",
        py::arg("name") = "input",
        "A Dataset of segments (n, 2, 2|3), M per end (n, 2), the feature of each segment "
        "(or with offsets, of line strings: `segments` their vertices (v, 2|3), line i from "
        "offsets[i] to offsets[i + 1], M per vertex and the feature of each line string), "
        "the features' ids, fields as (name, type[, subtype]) and one column of values per "
        "field (one value per feature): a sequence, or a numpy array of booleans, numbers or "
        "bytes whose mask, if it is a masked array, marks the NULLs.");
  // The options are not declared one by one here, because RunJoin receives them as kwargs and
  // RequestOf reads them.
  m.def("run_join", &RunJoin, py::arg("dataset"),
        "Joins a Dataset as the tool does; the options by name (decimals, tolerance, directed, "
        "split_at_junctions, provenance, group_by, keep, collect, node, polygons, keep_lines), or "
        "`groups` from groups_of in place of group_by.");
  m.def(
      "tool_field_names",
      [](const std::vector<std::string>& names) {
        // Only the names are filled in, and the fields keep their default types.
        std::vector<io::Field> fields(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) fields[i].name = names[i];
        return DictOfToolFieldNames(io::ToolFieldNamesBeside(fields));
      },
      py::arg("names"),
      "The names of the tool's own fields beside fields named `names` (\"closed\", or "
      "\"closed_\" where one of them has that name, ASCII case aside).");
  m.def("write_dataset", &WriteDataset, py::arg("joined"), py::arg("format"),
        "The polylines of a JoinedDataset in one of the tool's native formats, as bytes.");
}

}  // namespace polyjoin_python
