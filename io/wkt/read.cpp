// WKT and PostGIS's EWKT: LINESTRING, MULTILINESTRING and GEOMETRYCOLLECTION
// geometries, with Z, M or ZM (tagged as a word, "LINESTRING Z", joined to the
// type, "LINESTRINGZ", or, as EWKT writes 3-D, by the count of coordinates).
// Every pair of consecutive vertices is a segment; each geometry at the top is
// one feature. Points and polygons are skipped (or refused with --strict).
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/scan/beginning.h"
#include "io/scan/numbers.h"
#include "io/scan/places.h"
#include "io/table/crs.h"
#include "io/table/table_builder.h"
#include "io/wkt/wkt.h"

namespace io::wkt {
namespace {

enum class Kind { kLine, kMultiLine, kCollection, kNotALine, kUnknown };

struct TypeName {
  std::string_view name;
  Kind kind;
};

constexpr std::array<TypeName, 10> kTypes = {{
    {"LINESTRING", Kind::kLine},
    {"MULTILINESTRING", Kind::kMultiLine},
    {"GEOMETRYCOLLECTION", Kind::kCollection},
    {"POINT", Kind::kNotALine},
    {"MULTIPOINT", Kind::kNotALine},
    {"POLYGON", Kind::kNotALine},
    {"MULTIPOLYGON", Kind::kNotALine},
    {"TRIANGLE", Kind::kNotALine},
    {"TIN", Kind::kNotALine},
    {"POLYHEDRALSURFACE", Kind::kNotALine},
}};

// Coordinates per vertex; kUnknown until a tag or the first vertex says.
enum class Dims { kUnknown, kXY, kXYZ, kXYM, kXYZM };

constexpr int kMaxNesting = 64;  // real collections nest a level or two

bool isSpace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f';
}
bool isLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool endsToken(char c) {
  return isSpace(c) || c == ',' || c == '(' || c == ')';
}

// The token at `offset` of the whole text, quoted, for a message.
std::string quotedTokenAt(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return "the end of the input";
  return scan::Quoted(*scan::TokenAt(text, offset, true, endsToken));
}

// Where a reader of the geometries from some offset on began and ended.
struct Extent {
  std::size_t first = 0;  // the first geometry's start, or the end of the input
  std::size_t stop = 0;   // the start of the first geometry it left, or the end
  std::int64_t geometries = 0;
};

class WktReader {
 public:
  WktReader(std::string_view text, const std::string& name, const ReadOptions& options,
            ReadResult& result, Extent& extent)
      : text_(text),
        name_(name),
        options_(options),
        result_(result),
        build_(result.table, false),
        extent_(extent) {}

  // Reads the geometries from `from` on that start before `limit`; the last
  // may end past it. Feature ids count the geometries from 0.
  void read(std::size_t from = 0, std::size_t limit = std::string_view::npos) {
    at_ = from;
    {
      const std::string_view piece =
          text_.substr(std::min(from, text_.size()),
                       limit == std::string_view::npos ? limit : limit - std::min(from, limit));
      // One pass: a segment's vertices are parted by a comma, and a
      // feature with a segment opens a parenthesis.
      std::size_t commas = 0, opens = 0;
      for (const char c : piece) {
        commas += c == ',';
        opens += c == '(';
      }
      build_.reserveFor(commas, opens);
    }
    skipSpaces();
    extent_.first = at_;
    while (true) {
      skipSpaces();
      if (at_ == text_.size() || at_ >= limit) break;
      readSpatialReference();
      build_.startFeature(extent_.geometries++);
      readGeometry(0);
      skipSpaces();
      if (peek() == ';') ++at_;  // some tools separate geometries so
    }
    extent_.stop = at_;
  }

 private:
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  bool atEnd() const { return at_ == text_.size(); }

  void skipSpaces() {
    while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
  }

  [[noreturn]] void fail(std::size_t offset, const std::string& message) const {
    scan::FailAt(name_, text_, offset, message);
  }

  std::string tokenAt(std::size_t offset) const { return quotedTokenAt(text_, offset); }

  std::string_view readWord() {
    const std::size_t start = at_;
    while (at_ < text_.size() && isLetter(text_[at_])) ++at_;
    return text_.substr(start, at_ - start);
  }

  static bool equalsUpper(std::string_view word, std::string_view upperWord) {
    if (word.size() != upperWord.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (upper(word[i]) != upperWord[i]) return false;
    }
    return true;
  }

  // EWKT's "SRID=4326;" before a geometry: the first that names one (0 names
  // none) is the table's CRS, as its EPSG code.
  void readSpatialReference() {
    const std::size_t start = at_;
    if (!equalsUpper(text_.substr(at_, 4), "SRID")) return;
    at_ += 4;
    skipSpaces();
    if (peek() != '=') {
      at_ = start;
      return;
    }
    ++at_;
    skipSpaces();
    const std::size_t digits = at_;
    while (peek() >= '0' && peek() <= '9') ++at_;
    const std::size_t digitsEnd = at_;
    skipSpaces();
    if (at_ == digits || peek() != ';') {
      fail(start, "expected SRID=NUMBER; before the geometry, found " + tokenAt(start));
    }
    std::string_view srid = text_.substr(digits, digitsEnd - digits);
    while (srid.size() > 1 && srid.front() == '0') srid.remove_prefix(1);
    if (result_.table.crsCode.empty() && srid != "0") {
      result_.table.crsCode = CrsCodeOfName("EPSG:" + std::string(srid));
    }
    ++at_;
    skipSpaces();
  }

  void expect(char c) {
    skipSpaces();
    if (peek() != c) fail(at_, std::string("expected '") + c + "', found " + tokenAt(at_));
    ++at_;
  }

  // EMPTY in place of a parenthesised list: true when it was there.
  bool readEmpty() {
    skipSpaces();
    if (!isLetter(peek())) return false;
    const std::size_t start = at_;
    if (!equalsUpper(readWord(), "EMPTY")) {
      fail(start, "expected '(' or EMPTY, found " + tokenAt(start));
    }
    return true;
  }

  // Reads a number ending at a blank, ',' or ')'.
  double number() {
    double value = 0;
    const std::size_t length =
        scan::ParseNumber(text_.data() + at_, text_.data() + text_.size(), value);
    const std::size_t end = at_ + length;
    if (length == 0 ||
        (end < text_.size() && !isSpace(text_[end]) && text_[end] != ',' && text_[end] != ')')) {
      fail(at_, "expected a number, found " + tokenAt(at_));
    }
    at_ = end;
    return value;
  }

  double coordinate() {
    const std::size_t start = at_;
    const double value = number();
    if (!std::isfinite(value)) {
      fail(start, "coordinate " + scan::Printable(text_.substr(start, at_ - start)) +
                      " is not a finite number");
    }
    return value;
  }

  double zOrM() {
    const std::size_t start = at_;
    const double value = number();
    if (!scan::IsValidZOrM(value)) {
      fail(start, "coordinate " + scan::Printable(text_.substr(start, at_ - start)) +
                      " is not a finite number or NaN");
    }
    return value;
  }

  static std::size_t countOf(Dims dims) {
    switch (dims) {
      case Dims::kXY:
        return 2;
      case Dims::kXYZ:
      case Dims::kXYM:
        return 3;
      case Dims::kXYZM:
        return 4;
      case Dims::kUnknown:
        break;
    }
    return 0;
  }

  void useDims(Dims dims) {
    if (dims == Dims::kXYZ || dims == Dims::kXYZM) build_.useZ();
    if (dims == Dims::kXYM || dims == Dims::kXYZM) build_.useM();
  }

  // "(x y [z] [m], ...)" or EMPTY: one path.
  void readLineString(Dims dims) {
    if (readEmpty()) return;
    expect('(');
    build_.startPath();
    while (true) {
      skipSpaces();
      const std::size_t vertexStart = at_;
      const double x = coordinate();
      skipSpaces();
      const double y = coordinate();
      double values[2] = {scan::kNoValue, scan::kNoValue};
      std::size_t count = 2;
      while (true) {
        skipSpaces();
        if (peek() == ',' || peek() == ')') break;
        if (count == 4) fail(at_, "more than 4 coordinates in a vertex, found " + tokenAt(at_));
        values[count++ - 2] = zOrM();
      }
      if (dims == Dims::kUnknown) {
        // Untagged: 3 coordinates are x y z and 4 are x y z m, as EWKT writes them.
        dims = count == 2 ? Dims::kXY : count == 3 ? Dims::kXYZ : Dims::kXYZM;
        useDims(dims);
      } else if (count != countOf(dims)) {
        fail(vertexStart, "expected " + std::to_string(countOf(dims)) +
                              " coordinates in each vertex of this geometry, found " +
                              std::to_string(count));
      }
      switch (dims) {
        case Dims::kXYZ:
          build_.vertex(x, y, values[0]);
          break;
        case Dims::kXYM:
          build_.vertex(x, y, scan::kNoValue, values[0]);
          break;
        case Dims::kXYZM:
          build_.vertex(x, y, values[0], values[1]);
          break;
        default:
          build_.vertex(x, y);
          break;
      }
      if (peek() == ')') break;
      ++at_;  // ','
    }
    ++at_;  // ')'
  }

  // A point or polygon's body, read for its syntax only.
  void skipBody() {
    if (readEmpty()) return;
    expect('(');
    int depth = 1;
    while (depth > 0) {
      skipSpaces();
      const char c = peek();
      if (c == '(') {
        if (++depth > kMaxNesting) fail(at_, "parentheses nested too deeply");
        ++at_;
      } else if (c == ')') {
        --depth;
        ++at_;
      } else if (c == ',') {
        ++at_;
      } else if (isLetter(c)) {
        readEmpty();
      } else if (atEnd()) {
        fail(at_, "expected ')', found the end of the input");
      } else {
        number();
      }
    }
  }

  void readGeometry(int depth) {
    const std::size_t typeStart = at_;
    const std::string_view word = readWord();
    if (word.empty()) {
      fail(typeStart, "expected a geometry such as LINESTRING, found " + tokenAt(typeStart));
    }
    // The type, and a dimension joined to it ("LINESTRINGZM").
    const TypeName* type = nullptr;
    Dims dims = Dims::kUnknown;
    for (const auto& [suffix, suffixDims] : {std::pair{std::string_view(""), Dims::kUnknown},
                                             std::pair{std::string_view("ZM"), Dims::kXYZM},
                                             std::pair{std::string_view("Z"), Dims::kXYZ},
                                             std::pair{std::string_view("M"), Dims::kXYM}}) {
      if (word.size() <= suffix.size() ||
          !equalsUpper(word.substr(word.size() - suffix.size()), suffix))
        continue;
      const std::string_view base = word.substr(0, word.size() - suffix.size());
      for (const TypeName& known : kTypes) {
        if (equalsUpper(base, known.name)) type = &known;
      }
      if (type != nullptr) {
        dims = suffixDims;
        break;
      }
    }
    if (type == nullptr) {
      fail(typeStart, "unsupported geometry " + scan::Quoted(word) +
                          ": only LINESTRING, MULTILINESTRING and GEOMETRYCOLLECTION are read");
    }
    if (dims == Dims::kUnknown) {
      // A dimension tag as a word of its own: "LINESTRING ZM (...)".
      skipSpaces();
      const std::size_t tagStart = at_;
      const std::string_view tag = readWord();
      if (equalsUpper(tag, "Z")) {
        dims = Dims::kXYZ;
      } else if (equalsUpper(tag, "M")) {
        dims = Dims::kXYM;
      } else if (equalsUpper(tag, "ZM")) {
        dims = Dims::kXYZM;
      } else {
        at_ = tagStart;
      }
    }
    switch (type->kind) {
      case Kind::kLine:
        if (dims != Dims::kUnknown) useDims(dims);
        readLineString(dims);
        return;
      case Kind::kMultiLine:
        if (dims != Dims::kUnknown) useDims(dims);
        if (readEmpty()) return;
        expect('(');
        while (true) {
          readLineString(dims);
          skipSpaces();
          if (peek() == ')') break;
          expect(',');
        }
        ++at_;
        return;
      case Kind::kCollection:
        if (depth == kMaxNesting) fail(typeStart, "geometry collections nested too deeply");
        if (readEmpty()) return;
        expect('(');
        while (true) {
          skipSpaces();
          readGeometry(depth + 1);
          skipSpaces();
          if (peek() == ')') break;
          expect(',');
        }
        ++at_;
        return;
      case Kind::kNotALine:
        if (options_.strict) {
          fail(typeStart, std::string(type->name) + " is not a line (--strict takes lines only)");
        }
        result_.skipped.add(type->name);
        skipBody();
        return;
      case Kind::kUnknown:
        break;
    }
  }

  std::string_view text_;
  const std::string& name_;
  const ReadOptions& options_;
  ReadResult& result_;
  TableBuilder build_;
  Extent& extent_;
  std::size_t at_ = 0;
};

// Whether a piece may start at the line start `at`: the line begins with a
// word, and the line before it ends with ')', ';' or EMPTY, after which a
// word is a new geometry in every input that is read without error. The
// pieces are checked to meet all the same (see ReadWktInPieces). Each look
// stays within the two lines, so that finding the starts is linear.
bool mayStartGeometry(std::string_view text, std::size_t at) {
  const auto isBlank = [](char c) { return c != '\n' && isSpace(c); };
  std::size_t next = at;
  while (next < text.size() && isBlank(text[next])) ++next;
  if (next == text.size() || !isLetter(text[next])) return false;
  std::size_t end = at - 1;  // the line before ends at its '\n'
  while (end > 0 && isBlank(text[end - 1])) --end;
  if (end == 0) return false;
  const char last = text[end - 1];
  if (last == ')' || last == ';') return true;
  constexpr std::string_view kEmpty = "EMPTY";
  if (end < kEmpty.size() + 1 || isLetter(text[end - kEmpty.size() - 1])) return false;
  for (std::size_t i = 0; i < kEmpty.size(); ++i) {
    if (upper(text[end - kEmpty.size() + i]) != kEmpty[i]) return false;
  }
  return true;
}

struct WktPiece {
  ReadResult result;
  Extent extent;
};

}  // namespace

bool CheckBeginning(std::string_view head, const std::string& name, bool whole) {
  const std::optional<std::string_view> text = scan::PastByteOrderMark(head, whole);
  if (!text) return false;
  std::size_t at = 0;
  while (at < text->size() && isSpace((*text)[at])) ++at;
  if (at == text->size()) return false;
  if (isLetter((*text)[at])) return true;
  const std::optional<std::string_view> token = scan::TokenAt(*text, at, whole, endsToken);
  if (!token) return false;
  scan::FailAt(name, *text, at,
               "expected a geometry such as LINESTRING, found " + scan::Quoted(*token));
}

namespace {

// Reads text[from, until) in pieces on every core into `result`, feature ids
// counted on from `geometries`, which it advances; returns where the reading
// stopped: the start of the first geometry at or after `until`, or the end.
std::size_t readRange(std::string_view text, const std::string& name, const ReadOptions& options,
                      const pieces::Splitting& splitting, std::size_t from, std::size_t until,
                      ReadResult& result, std::int64_t& counted) {
  const std::int64_t idShift = counted;
  std::int64_t geometries = 0;
  const auto done = [&](std::size_t stop) {
    counted += geometries;
    return stop;
  };
  const std::size_t threads = pieces::ThreadsOf(splitting);
  const std::size_t end = std::min(until, text.size());
  const std::vector<std::size_t> starts =
      pieces::PieceStarts(text, from, end, pieces::PieceCount(splitting, end - from, threads),
                          [&](std::size_t at) { return mayStartGeometry(text, at); });
  if (starts.size() == 1) {
    Extent extent;
    ReadResult part;
    WktReader(text, name, options, idShift == 0 ? result : part, extent).read(from, until);
    geometries += extent.geometries;
    if (idShift != 0) {
      const std::int64_t shift = idShift;
      pieces::AppendPieces(result, std::span(&part, 1), std::span(&shift, 1), 1);
    }
    return done(extent.stop);
  }
  auto outcomes =
      pieces::ParsePieces<WktPiece>(starts.size(), threads, [&](std::size_t piece, WktPiece& out) {
        WktReader(text, name, options, out.result, out.extent)
            .read(starts[piece], piece + 1 < starts.size() ? starts[piece + 1] : until);
      });
  std::vector<ReadResult> parts;
  std::vector<std::int64_t> idShifts;
  parts.reserve(outcomes.size() + 1);
  std::size_t stop = end;
  for (std::size_t piece = 0; piece < outcomes.size(); ++piece) {
    auto& outcome = outcomes[piece];
    if (piece > 0 && outcome.result.extent.first != outcomes[piece - 1].result.extent.stop) {
      // The piece began inside a geometry of the one before (in text that
      // nests words after ')' as only a point's or polygon's body may): the
      // rest is read from where that geometry ended.
      parts.emplace_back();
      idShifts.push_back(idShift + geometries);
      Extent extent;
      WktReader(text, name, options, parts.back(), extent)
          .read(outcomes[piece - 1].result.extent.stop, until);
      geometries += extent.geometries;
      stop = extent.stop;
      break;
    }
    if (outcome.error) std::rethrow_exception(outcome.error);
    idShifts.push_back(idShift + geometries);
    geometries += outcome.result.extent.geometries;
    stop = outcome.result.extent.stop;
    parts.push_back(std::move(outcome.result.result));
  }
  outcomes.clear();
  pieces::AppendPieces(result, parts, idShifts, threads);
  return done(stop);
}

}  // namespace

ReadResult ReadWktSegments(std::string_view text, const std::string& name,
                           const ReadOptions& options) {
  return detail::ReadWktInPieces(text, name, options, {});
}

void ReadWktInChunks(std::string_view input, const std::string& name, const ReadOptions& options,
                     std::size_t chunkBytes,
                     const std::function<void(ReadResult&& chunk, std::size_t end)>& take) {
  CheckBeginning(input, name, true);
  const std::string_view text = scan::WithoutByteOrderMark(input);
  const std::size_t skipped = input.size() - text.size();
  std::int64_t geometries = 0;
  std::size_t at = 0;
  do {
    // The chunk ends at the first line start past its share that may begin
    // a geometry, as a piece does.
    std::size_t until = std::min(text.size(), at + std::max<std::size_t>(chunkBytes, 1));
    while (until < text.size() && !(text[until - 1] == '\n' && mayStartGeometry(text, until))) {
      const void* newline = std::memchr(text.data() + until, '\n', text.size() - until);
      until = newline == nullptr
                  ? text.size()
                  : static_cast<std::size_t>(static_cast<const char*>(newline) - text.data()) + 1;
    }
    ReadResult chunk;
    const std::size_t stop =
        readRange(text, name, options, {}, at,
                  until == text.size() ? std::string_view::npos : until, chunk, geometries);
    at = std::max(stop, until);
    take(std::move(chunk), skipped + at);
  } while (at < text.size());
}

namespace detail {

ReadResult ReadWktInPieces(std::string_view input, const std::string& name,
                           const ReadOptions& options, const pieces::Splitting& splitting) {
  CheckBeginning(input, name, true);
  const std::string_view text = scan::WithoutByteOrderMark(input);
  ReadResult result;
  std::int64_t geometries = 0;
  readRange(text, name, options, splitting, 0, std::string_view::npos, result, geometries);
  return result;
}

}  // namespace detail
}  // namespace io::wkt
