// Plain text and CSV: one segment per line, "x0 y0 x1 y1" separated by blanks,
// commas or semicolons, fields optionally in double quotes, "#" starting a
// comment, and an optional header line first. The tool's own CSV output
// ("polyline,point,x,y" and z, m when it has them) reads back as the
// polylines it holds.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "io/input_text.h"
#include "io/readers.h"

namespace io {
namespace {

using detail::TableBuilder;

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
          detail::FailAt(name_, text_, start, "a quoted field without its closing quote");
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
      detail::FailAt(name_, text_, at_,
                     "expected a separator after the quoted field, found " +
                         detail::Quoted(text_.substr(at_, 1)));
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
  return !detail::IsWholeNumber(text, number);  // "nan", "inf"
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

class TextReader {
 public:
  TextReader(std::string_view text, const std::string& name, ReadResult& result)
      : text_(text), name_(name), table_(result.table), build_(result.table) {}

  void read() {
    bool seenContent = false;
    std::size_t firstContent = 0;
    std::size_t from = 0;
    while (from < text_.size()) {
      const void* newline = std::memchr(text_.data() + from, '\n', text_.size() - from);
      const std::size_t end =
          newline == nullptr
              ? text_.size()
              : static_cast<std::size_t>(static_cast<const char*>(newline) - text_.data());
      if (!seenContent) {
        FieldScanner probe(text_, from, end, false, name_);
        Field first;
        bool found = false;
        while (!found && probe.next(first)) found = !first.text.empty();
        if (found) {
          seenContent = true;
          firstContent = first.offset;
          if (readHeader(from, end)) {
            from = end + 1;
            continue;
          }
        }
      }
      if (layout_ == Layout::kPolylines) {
        readVertexRow(from, end);
      } else {
        readSegmentRow(from, end);
      }
      from = end + 1;
    }
    if (seenContent && table_.segments.empty()) {
      detail::FailAt(name_, text_, firstContent, "a header line and no segments after it");
    }
  }

 private:
  [[noreturn]] void fail(std::size_t offset, const std::string& message) const {
    detail::FailAt(name_, text_, offset, message);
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
      zColumn_ = next++;
      build_.useZ();
    }
    if (next < count && equalsLower(names[next], "m")) {
      mColumn_ = next++;
      build_.useM();
    }
    if (next != count) return false;
    columns_ = count;
    layout_ = Layout::kPolylines;
    return true;
  }

  double coordinate(const Field& field) const {
    double value = 0;
    if (!detail::IsWholeNumber(field.text, value)) {
      fail(field.offset, "expected a number, found " + detail::Quoted(field.text));
    }
    if (!std::isfinite(value)) {
      fail(field.offset, "coordinate " + detail::Printable(field.text) + " is not a finite number");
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
    if (!detail::IsWholeNumber(field.text, value) || value != std::floor(value) || value < 0 ||
        value > 9e15) {
      fail(field.offset, "expected a whole number >= 0, found " + detail::Quoted(field.text));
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
    if (count != columns_) {
      fail(count > columns_ ? field[columns_].offset : fields.contentEnd(),
           "expected " + std::to_string(columns_) + " fields as the header names, found " +
               std::to_string(count));
    }
    const std::int64_t polyline = index(field[0]);
    const std::int64_t point = index(field[1]);
    if (!havePolyline_ || polyline != polyline_) {
      if (havePolyline_ && polyline < polyline_) {
        fail(field[0].offset, "polyline " + std::to_string(polyline) + " after polyline " +
                                  std::to_string(polyline_) + ": polylines must come in order");
      }
      havePolyline_ = true;
      polyline_ = polyline;
      point_ = -1;
      build_.startFeature(polyline);
    }
    if (point != point_ + 1) {
      fail(field[1].offset, "point " + std::to_string(point) + " of polyline " +
                                std::to_string(polyline) + " where point " +
                                std::to_string(point_ + 1) + " comes next");
    }
    point_ = point;
    const double x = coordinate(field[2]);
    const double y = coordinate(field[3]);
    build_.vertex(x, y, zOrM(field, zColumn_), zOrM(field, mColumn_));
  }

  // An empty field is a missing value.
  double zOrM(const Field* field, std::size_t column) const {
    if (column == 0 || field[column].text.empty()) return detail::kNoValue;
    double value = 0;
    if (!detail::IsWholeNumber(field[column].text, value)) {
      fail(field[column].offset, "expected a number, found " + detail::Quoted(field[column].text));
    }
    if (!detail::IsValidZOrM(value)) {
      fail(field[column].offset, "coordinate " + detail::Printable(field[column].text) +
                                     " is not a finite number or NaN");
    }
    return value;
  }

  std::string_view text_;
  const std::string& name_;
  SegmentTable& table_;
  TableBuilder build_;
  Layout layout_ = Layout::kSegments;
  std::size_t columns_ = 4;
  std::size_t zColumn_ = 0;  // 0: none
  std::size_t mColumn_ = 0;
  bool havePolyline_ = false;
  std::int64_t polyline_ = 0;
  std::int64_t point_ = -1;
};

}  // namespace

ReadResult ReadTextSegments(std::string_view text, const std::string& name,
                            const ReadOptions& /*options*/) {
  ReadResult result;
  TextReader(detail::WithoutByteOrderMark(text), name, result).read();
  return result;
}

}  // namespace io
