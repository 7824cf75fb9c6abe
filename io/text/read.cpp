// Plain text and CSV: one segment per line, "x0 y0 x1 y1" separated by blanks,
// commas or semicolons, fields optionally in double quotes, "#" starting a
// comment, and an optional header line first. The tool's own CSV output
// ("polyline,point,x,y" and z, m when it has them) reads back as the
// polylines it holds.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/scan/beginning.h"
#include "io/scan/numbers.h"
#include "io/scan/places.h"
#include "io/table/table_builder.h"
#include "io/text/text.h"

namespace io::text {
namespace {

struct Field {
  std::string_view text;
  std::size_t offset;  // in the whole input
};

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}
bool isSeparator(char c) {
  return isBlank(c) || c == ',' || c == ';';
}

// The fields of one line, one at a time. Loosely, a run of blanks, or one
// comma or semicolon with blanks around it, separates fields, so that two
// commas have an empty field between them; strictly (the tool's CSV) only a
// comma does. A field may be in double quotes, with "" for a quote in it.
class FieldScanner {
 public:
  FieldScanner(std::string_view text, std::size_t lineStart, std::size_t lineEnd, bool strict,
               const std::string& name)
      : text_(text), at_(lineStart), end_(lineEnd), strict_(strict), name_(name) {}

  bool next(Field& field) {
    if (done_) return false;
    while (at_ < end_ && isBlank(text_[at_])) ++at_;
    if (!strict_) {
      if (at_ == end_ || text_[at_] == '#') {
        // A comma or semicolon last on the line ends an empty field.
        if (!afterDelimiter_) return false;
        field = {text_.substr(at_, 0), at_};
        done_ = true;
        return true;
      }
      if (isDelimiter(text_[at_])) {
        field = {text_.substr(at_, 0), at_};
        skipSeparator(false);
        return true;
      }
    }
    const std::size_t start = at_;
    if (at_ < end_ && text_[at_] == '"') {
      ++at_;
      while (true) {
        if (at_ >= end_) {
          scan::FailAt(name_, text_, start, "a quoted field without its closing quote");
        }
        if (text_[at_] == '"') {
          if (at_ + 1 < end_ && text_[at_ + 1] == '"') {
            at_ += 2;
            continue;
          }
          break;
        }
        ++at_;
      }
      field = {text_.substr(start + 1, at_ - start - 1), start + 1};
      ++at_;
      skipSeparator(true);
    } else {
      while (at_ < end_ && (strict_ ? text_[at_] != ',' : !isSeparator(text_[at_])) &&
             text_[at_] != '#') {
        ++at_;
      }
      std::size_t stop = at_;
      while (stop > start && isBlank(text_[stop - 1])) --stop;
      field = {text_.substr(start, stop - start), start};
      skipSeparator(false);
    }
    return true;
  }

  // Where the line's content ends, for a message about a missing field.
  std::size_t contentEnd() const {
    std::size_t stop = end_;
    const void* hash = std::memchr(text_.data() + at_, '#', end_ - at_);
    if (hash != nullptr)
      stop = static_cast<std::size_t>(static_cast<const char*>(hash) - text_.data());
    while (stop > 0 && isSeparator(text_[stop - 1])) --stop;
    return stop;
  }

 private:
  static bool isDelimiter(char c) { return c == ',' || c == ';'; }

  // Steps over what follows a field: its separator, or the end of the line's
  // content. After a quoted field something else is an error, so that a
  // stray quote is not taken for the start of the next field.
  void skipSeparator(bool quoted) {
    const std::size_t fieldEnd = at_;
    while (at_ < end_ && isBlank(text_[at_])) ++at_;
    afterDelimiter_ = false;
    if (at_ == end_ || text_[at_] == '#') {
      done_ = strict_;
      return;
    }
    if (strict_ ? text_[at_] == ',' : isDelimiter(text_[at_])) {
      ++at_;
      afterDelimiter_ = true;
      return;
    }
    if (quoted && (strict_ || at_ == fieldEnd)) {
      scan::FailAt(name_, text_, at_,
                   "expected a separator after the quoted field, found " +
                       scan::Quoted(text_.substr(at_, 1)));
    }
  }

  std::string_view text_;
  std::size_t at_;
  std::size_t end_;
  bool strict_;
  bool done_ = false;
  bool afterDelimiter_ = false;  // the last field ended at a comma or semicolon
  const std::string& name_;
};

bool isIdentifier(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  const auto letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  if (!letter(text.front())) return false;
  for (const char c : text) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  double number = 0;
  return !scan::IsWholeNumber(text, number);  // "nan", "inf"
}

bool equalsLower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c =
        text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

enum class Layout { kSegments, kPolylines };

// What the header says of the rows after it.
struct Columns {
  Layout layout = Layout::kSegments;
  std::size_t count = 4;
  std::size_t z = 0;  // 0: none
  std::size_t m = 0;
};

// The polyline that the last vertex row so far belongs to.
struct PolylineState {
  bool have = false;
  std::int64_t polyline = 0;
  std::int64_t point = -1;
};

// A piece's first vertex row, which can only be checked against the polyline
// before it once the pieces before are read.
struct FirstVertex {
  bool seen = false;
  std::int64_t polyline = 0;
  std::int64_t point = 0;
  std::size_t polylineOffset = 0;
  std::size_t pointOffset = 0;
};

class TextReader {
 public:
  TextReader(std::string_view text, const std::string& name, ReadResult& result,
             const Columns& columns = {}, FirstVertex* first = nullptr)
      : text_(text),
        name_(name),
        table_(result.table),
        build_(result.table, false),
        columns_(columns),
        first_(first) {
    if (columns_.z != 0) build_.useZ();
    if (columns_.m != 0) build_.useM();
  }

  // Reads the lines up to the first with content, and that one too when it is
  // a header; returns where the rows start.
  std::size_t readPreamble() {
    std::size_t from = 0;
    while (from < text_.size()) {
      const std::size_t end = lineEnd(from, text_.size());
      FieldScanner probe(text_, from, end, false, name_);
      Field first;
      bool found = false;
      while (!found && probe.next(first)) found = !first.text.empty();
      if (found) {
        if (readHeader(from, end)) return std::min(end + 1, text_.size());
        refuseGeometryColumn(from, end);
        return from;
      }
      // A line of blanks, separators or a comment: nothing to read.
      from = end + 1;
    }
    return text_.size();
  }

  // Reads the rows of the lines in [from, to), `to` a line start or the end.
  void readRows(std::size_t from, std::size_t to) {
    while (from < to) {
      const std::size_t end = lineEnd(from, to);
      if (columns_.layout == Layout::kPolylines) {
        readVertexRow(from, end);
      } else {
        readSegmentRow(from, end);
      }
      from = end + 1;
    }
  }

  const Columns& columns() const { return columns_; }
  const PolylineState& polyline() const { return polyline_; }

  // The check of a piece's first vertex row against the polyline of the
  // rows before it, as readVertexRow makes it.
  void checkAfter(const PolylineState& before, const FirstVertex& first) const {
    if (!before.have || !first.seen) return;
    if (first.polyline < before.polyline) {
      failOrder(first.polylineOffset, first.polyline, before.polyline);
    }
    if (first.polyline == before.polyline && first.point != before.point + 1) {
      failPoint(first.pointOffset, first.point, first.polyline, before.point);
    }
  }

 private:
  std::size_t lineEnd(std::size_t from, std::size_t to) const {
    const void* newline = std::memchr(text_.data() + from, '\n', to - from);
    return newline == nullptr
               ? to
               : static_cast<std::size_t>(static_cast<const char*>(newline) - text_.data());
  }

  [[noreturn]] void failOrder(std::size_t offset, std::int64_t polyline,
                              std::int64_t before) const {
    fail(offset, "polyline " + std::to_string(polyline) + " after polyline " +
                     std::to_string(before) + ": polylines must come in order");
  }
  [[noreturn]] void failPoint(std::size_t offset, std::int64_t point, std::int64_t polyline,
                              std::int64_t before) const {
    fail(offset, "point " + std::to_string(point) + " of polyline " + std::to_string(polyline) +
                     " where point " + std::to_string(before + 1) + " comes next");
  }

  [[noreturn]] void fail(std::size_t offset, const std::string& message) const {
    scan::FailAt(name_, text_, offset, message);
  }

  // A first line that names a column of geometries (a GIS program's CSV
  // export, WKT in one column) is no header of this reader's: an error that
  // says which reader reads it, rather than "expected a number" at its first
  // name.
  void refuseGeometryColumn(std::size_t from, std::size_t end) const {
    FieldScanner fields(text_, from, end, false, name_);
    for (Field field; fields.next(field);) {
      if (!isIdentifier(field.text)) return;
    }
    FieldScanner again(text_, from, end, false, name_);
    for (Field field; again.next(field);) {
      for (const std::string_view geometry :
           {"wkt", "geom", "geometry", "the_geom", "wkt_geom", "shape"}) {
        if (!equalsLower(field.text, geometry)) continue;
        const std::string name(field.text);
        fail(
            field.offset,
            "a header with the geometry column " + scan::Quoted(name) +
                ": this reader takes rows of four numbers; a CSV of WKT geometries is read "
                "through GDAL: --from gdal" +
                (geometry == "wkt" ? std::string() : " --open-option GEOM_POSSIBLE_NAMES=" + name));
      }
    }
  }

  // Whether the first line of content names columns. A header must look like
  // one, short, printable and all names, so that a line of data with a typo,
  // binary bytes or text of another kind is an error rather than skipped.
  bool readHeader(std::size_t from, std::size_t end) {
    const std::string_view line = text_.substr(from, end - from);
    if (line.size() > 256) return false;
    for (const char c : line) {
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r') ||
          static_cast<unsigned char>(c) >= 0x7F) {
        return false;
      }
    }
    FieldScanner fields(text_, from, end, false, name_);
    std::string_view names[7];
    std::size_t count = 0;
    for (Field field; fields.next(field);) {
      if (!isIdentifier(field.text) || count == 7) return false;
      names[count++] = field.text;
    }
    if (count == 4 && !equalsLower(names[0], "polyline")) return true;
    // The tool's CSV: polyline,point,x,y[,z][,m].
    if (count < 4 || !equalsLower(names[0], "polyline") || !equalsLower(names[1], "point") ||
        !equalsLower(names[2], "x") || !equalsLower(names[3], "y")) {
      return count == 4;
    }
    std::size_t next = 4;
    if (next < count && equalsLower(names[next], "z")) {
      columns_.z = next++;
      build_.useZ();
    }
    if (next < count && equalsLower(names[next], "m")) {
      columns_.m = next++;
      build_.useM();
    }
    if (next != count) return false;
    columns_.count = count;
    columns_.layout = Layout::kPolylines;
    return true;
  }

  double coordinate(const Field& field) const {
    double value = 0;
    if (!scan::IsWholeNumber(field.text, value)) {
      fail(field.offset, "expected a number, found " + scan::Quoted(field.text));
    }
    if (!std::isfinite(value)) {
      fail(field.offset, "coordinate " + scan::Printable(field.text) + " is not a finite number");
    }
    return value;
  }

  void readSegmentRow(std::size_t from, std::size_t end) {
    FieldScanner fields(text_, from, end, false, name_);
    Field field[5];
    std::size_t count = 0;
    std::size_t empty = 0;  // the first empty field's column, from 1; 0: none
    std::size_t emptyOffset = 0;
    bool allEmpty = true;
    for (Field next; fields.next(next);) {
      if (count < 5) field[count] = next;
      ++count;
      allEmpty = allEmpty && next.text.empty();
      if (next.text.empty() && empty == 0) {
        empty = count;
        emptyOffset = next.offset;
      }
    }
    if (count == 0) return;
    if (empty != 0) {
      if (allEmpty) return;  // ",,,": a spreadsheet's empty row
      // Read past, the empty field would shift every later column by one.
      static constexpr const char* kNames[] = {"x0", "y0", "x1", "y1"};
      fail(emptyOffset, "column " + std::to_string(empty) +
                            (empty <= 4 ? std::string(" (") + kNames[empty - 1] + ")" : "") +
                            " is empty; expected 4 numbers (x0 y0 x1 y1)");
    }
    double v[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < count && i < 4; ++i) v[i] = coordinate(field[i]);
    if (count != 4) {
      fail(count > 4 ? field[4].offset : fields.contentEnd(),
           "expected 4 numbers (x0 y0 x1 y1), found " + std::to_string(count) + " fields");
    }
    build_.startFeature(static_cast<std::int64_t>(table_.featureIds.size()));
    build_.vertex(v[0], v[1]);
    build_.vertex(v[2], v[3]);
  }

  std::int64_t index(const Field& field) const {
    double value = 0;
    if (!scan::IsWholeNumber(field.text, value) || value != std::floor(value) || value < 0 ||
        value > 9e15) {
      fail(field.offset, "expected a whole number >= 0, found " + scan::Quoted(field.text));
    }
    return static_cast<std::int64_t>(value);
  }

  // A row of polyline,point,x,y[,z][,m]: the next vertex of a polyline.
  void readVertexRow(std::size_t from, std::size_t end) {
    FieldScanner fields(text_, from, end, true, name_);
    Field field[7];
    std::size_t count = 0;
    while (count < 7 && fields.next(field[count])) ++count;
    if (count == 1 && field[0].text.empty()) return;  // a blank line
    if (count != columns_.count) {
      fail(count > columns_.count ? field[columns_.count].offset : fields.contentEnd(),
           "expected " + std::to_string(columns_.count) + " fields as the header names, found " +
               std::to_string(count));
    }
    const std::int64_t polyline = index(field[0]);
    const std::int64_t point = index(field[1]);
    if (!polyline_.have && first_ != nullptr && !first_->seen) {
      *first_ = {true, polyline, point, field[0].offset, field[1].offset};
    }
    if (!polyline_.have || polyline != polyline_.polyline) {
      if (polyline_.have && polyline < polyline_.polyline) {
        failOrder(field[0].offset, polyline, polyline_.polyline);
      }
      polyline_ = {true, polyline, -1};
      build_.startFeature(polyline);
    }
    if (point != polyline_.point + 1) failPoint(field[1].offset, point, polyline, polyline_.point);
    polyline_.point = point;
    const double x = coordinate(field[2]);
    const double y = coordinate(field[3]);
    build_.vertex(x, y, zOrM(field, columns_.z), zOrM(field, columns_.m));
  }

  // An empty field is a missing value.
  double zOrM(const Field* field, std::size_t column) const {
    if (column == 0 || field[column].text.empty()) return scan::kNoValue;
    double value = 0;
    if (!scan::IsWholeNumber(field[column].text, value)) {
      fail(field[column].offset, "expected a number, found " + scan::Quoted(field[column].text));
    }
    if (!scan::IsValidZOrM(value)) {
      fail(field[column].offset,
           "coordinate " + scan::Printable(field[column].text) + " is not a finite number or NaN");
    }
    return value;
  }

  std::string_view text_;
  const std::string& name_;
  SegmentTable& table_;
  TableBuilder build_;
  Columns columns_;
  FirstVertex* first_;  // where a piece keeps its first vertex row; null when whole
  PolylineState polyline_;
};

// Whether the line at `at` can start a piece of vertex rows: its point is
// "0", which starts a new polyline or is an error wherever it is, so that the
// only check across pieces is of that polyline against the one before.
bool startsPolyline(std::string_view text, std::size_t at) {
  std::size_t i = at;
  while (i < text.size() && text[i] != ',' && text[i] != '\n') {
    if (text[i] == '"' || text[i] == '#') return false;
    ++i;
  }
  if (i == text.size() || text[i] != ',') return false;
  ++i;
  while (i < text.size() && isBlank(text[i])) ++i;
  if (i == text.size() || text[i] != '0') return false;
  ++i;
  while (i < text.size() && isBlank(text[i])) ++i;
  return i < text.size() && text[i] == ',';
}

// A piece's result, and what it knows of the polylines at its two ends.
struct TextPiece {
  ReadResult result;
  FirstVertex first;
  PolylineState last;
};

}  // namespace

bool CheckBeginning(std::string_view head, const std::string& name, bool whole) {
  const std::optional<std::string_view> text = scan::PastByteOrderMark(head, whole);
  if (!text) return false;
  std::size_t at = 0;
  while (at < text->size() && (isBlank((*text)[at]) || (*text)[at] == '\n')) ++at;
  if (at == text->size()) return false;
  const auto byte = static_cast<unsigned char>((*text)[at]);
  // A number, a header's name, a quote, a comment or a separator may begin a
  // row; a control byte is none of them.
  if (byte >= 0x20 && byte != 0x7F) return true;
  const std::optional<std::string_view> token = scan::TokenAt(
      *text, at, whole, [](char c) { return isSeparator(c) || c == '#' || c == '\n'; });
  if (!token) return false;
  scan::FailAt(name, *text, at, "expected a number, found " + scan::Quoted(*token));
}

ReadResult ReadTextSegments(std::string_view text, const std::string& name,
                            const ReadOptions& options) {
  return detail::ReadTextInPieces(text, name, options, {});
}

namespace detail {

ReadResult ReadTextInPieces(std::string_view input, const std::string& name,
                            const ReadOptions& /*options*/, const pieces::Splitting& splitting) {
  CheckBeginning(input, name, true);
  const std::string_view text = scan::WithoutByteOrderMark(input);
  ReadResult result;
  TextReader reader(text, name, result);
  const std::size_t rows = reader.readPreamble();
  const std::size_t threads = pieces::ThreadsOf(splitting);
  const Columns columns = reader.columns();
  const bool vertexRows = columns.layout == Layout::kPolylines;
  const std::vector<std::size_t> starts = pieces::PieceStarts(
      text, rows, text.size(), pieces::PieceCount(splitting, text.size() - rows, threads),
      [&](std::size_t at) { return !vertexRows || startsPolyline(text, at); });
  if (starts.size() == 1) {
    reader.readRows(rows, text.size());
    return result;
  }

  auto outcomes = pieces::ParsePieces<TextPiece>(
      starts.size(), threads, [&](std::size_t piece, TextPiece& out) {
        TextReader part(text, name, out.result, columns, &out.first);
        part.readRows(starts[piece], piece + 1 < starts.size() ? starts[piece + 1] : text.size());
        out.last = part.polyline();
      });
  std::vector<ReadResult> parts;
  std::vector<std::int64_t> idShifts;
  parts.reserve(outcomes.size());
  PolylineState before;
  std::int64_t features = 0;
  for (auto& outcome : outcomes) {
    reader.checkAfter(before, outcome.result.first);
    if (outcome.error) std::rethrow_exception(outcome.error);
    if (outcome.result.last.have) before = outcome.result.last;
    // A row's feature id is its place among the rows; a polyline's, its number.
    idShifts.push_back(vertexRows ? 0 : features);
    features += static_cast<std::int64_t>(outcome.result.result.table.featureIds.size());
    parts.push_back(std::move(outcome.result.result));
  }
  outcomes.clear();
  pieces::AppendPieces(result, parts, idShifts, threads);
  return result;
}

}  // namespace detail
}  // namespace io::text
