// What is wrong with a GeoJSON text that is not JSON, and where: nlohmann's
// parser follows the text event by event, so the first fault in the text is
// the one reported, with its line and column, or a repeated key that decides
// the geometry with its path. The same pass builds nlohmann's DOM where
// simdjson does not read the document. Also the rules of field types that
// every piece of a document shares.
#include <algorithm>
#include <cctype>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/number_text.h"
#include "io/geojson/detail/readers.h"
#include "io/scan/numbers.h"
#include "io/scan/places.h"
#include "io/table/read_result.h"
#include "io/table/table_builder.h"

namespace io::geojson::detail {
namespace {

// Ordered, so that the fields come in the order the properties are written.
using json = nlohmann::ordered_json;

// The offset of the bracket that opens the array or object at `depth` (the
// outermost at 1), found only when there is one to report: the parser does
// not say where it is.
std::size_t offsetOfDepth(std::string_view text, std::size_t depth) {
  std::size_t level = 0;
  bool inString = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (inString) {
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++level == depth) return at;
    } else if (c == ']' || c == '}') {
      --level;
    }
  }
  return text.size();
}

// The keys that decide what a document's geometry is: a duplicate of one of
// them would be settled silently by whichever the parser keeps.
bool decidesTheGeometry(std::string_view key) {
  return key == "type" || key == "coordinates" || key == "features" || key == "geometry" ||
         key == "geometries";
}

// Follows the document as nlohmann's own DOM parser does (and builds it, with
// `build`), while keeping the JSON path of where it is, so that a duplicate
// key that decides the geometry is an error with its path, and a parse error
// keeps its place in the text.
class CheckingSax {
 public:
  CheckingSax(json& root, bool build, const std::string& name, std::string_view text,
              const JsonSource* source)
      : dom_(root, true), build_(build), name_(name), text_(text), source_(source) {}

  bool null() { return value(!build_ || dom_.null()); }
  bool boolean(bool v) { return value(!build_ || dom_.boolean(v)); }
  bool number_integer(json::number_integer_t v) { return value(!build_ || dom_.number_integer(v)); }
  bool number_unsigned(json::number_unsigned_t v) {
    return value(!build_ || dom_.number_unsigned(v));
  }
  bool number_float(json::number_float_t v, const json::string_t& s) {
    return value(!build_ || dom_.number_float(v, s));
  }
  bool string(json::string_t& v) { return value(!build_ || dom_.string(v)); }
  bool binary(json::binary_t& v) { return value(!build_ || dom_.binary(v)); }

  bool start_object(std::size_t size) {
    enter();
    frames_.push_back(Frame{false, 0, {}, {}});
    return !build_ || dom_.start_object(size);
  }
  bool key(json::string_t& key) {
    Frame& frame = frames_.back();
    if (decidesTheGeometry(key)) {
      for (const std::string& seen : frame.decisiveKeys) {
        if (seen == key) {
          throw InputError(name_ + ": " + path() + ": duplicate key \"" + key + "\"");
        }
      }
      frame.decisiveKeys.push_back(key);
    }
    frame.key = key;
    return !build_ || dom_.key(key);
  }
  bool end_object() {
    frames_.pop_back();
    return value(!build_ || dom_.end_object());
  }
  bool start_array(std::size_t size) {
    enter();
    frames_.push_back(Frame{true, 0, {}, {}});
    return !build_ || dom_.start_array(size);
  }
  bool end_array() {
    frames_.pop_back();
    return value(!build_ || dom_.end_array());
  }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& lastToken, const Exception& error) {
    const std::size_t end = position == 0 ? 0 : position - 1;
    if (error.id == 406) {
      // A number too large for a double, which JSON itself allows.
      const std::size_t start = end + 1 >= lastToken.size() ? end + 1 - lastToken.size() : 0;
      failAt(start, std::string(insideCoordinates() ? "coordinate " : "number ") +
                        scan::Printable(lastToken) + " is not a finite number");
    }
    // The library's message starts with its own prefix; keep what it found,
    // with the token it last read cut short like any other.
    std::string what = error.what();
    const auto found = what.find("parse error");
    if (found != std::string::npos) what = what.substr(found);
    const std::string lastRead = "; last read: '";
    const auto tokenStart = what.find(lastRead);
    if (tokenStart != std::string::npos) {
      const auto expected = what.rfind("'; expected");
      const auto tokenEnd =
          expected != std::string::npos && expected >= tokenStart + lastRead.size()
              ? expected
              : what.size() - 1;
      what = what.substr(0, tokenStart) + "; last read: " + scan::Quoted(lastToken) +
             what.substr(std::min(tokenEnd + 1, what.size()));
    }
    // The parser's own place names the text it parsed; the input's instead.
    const auto at = what.find(" at line ");
    const auto atEnd = at == std::string::npos ? at : what.find(": ", at);
    if (atEnd != std::string::npos) {
      const std::string place = scan::LineAndColumn(input(), inputOffset(end));
      const auto colon = place.find(':');
      what = what.substr(0, at) + " at line " + place.substr(0, colon) + ", column " +
             place.substr(colon + 1) + what.substr(atEnd);
    }
    failAt(end, "invalid JSON: " + what);
  }

 private:
  struct Frame {
    bool isArray;
    std::size_t index;
    std::string key;
    std::vector<std::string> decisiveKeys;
  };

  // Before an array or object is opened: the document is built and copied
  // recursively, so its depth is what bounds the stack.
  void enter() const {
    const std::size_t added = source_ ? source_->addedDepth : 0;
    if (frames_.size() < kGeoJsonMaxDepth + added) return;
    failAt(offsetOfDepth(text_, kGeoJsonMaxDepth + added + 1),
           "arrays and objects nested too deeply (more than " + std::to_string(kGeoJsonMaxDepth) +
               ")");
  }

  // After a whole value: the next one of an array has the next index.
  bool value(bool keepGoing) {
    if (!frames_.empty() && frames_.back().isArray) ++frames_.back().index;
    return keepGoing;
  }

  // The path of the innermost object; past a depth no real document has, only
  // its start and end, so that the message stays short.
  std::string path() const {
    std::string text = "$";
    const std::size_t depth = frames_.size() - 1;
    for (std::size_t i = 0; i < depth; ++i) {
      if (depth > 16 && i == 8) {
        text += "...";
        i = depth - 8;
      }
      const Frame& frame = frames_[i];
      text += frame.isArray ? "[" + std::to_string(frame.index) + "]" : "." + frame.key;
    }
    return text;
  }

  bool insideCoordinates() const {
    for (const Frame& frame : frames_) {
      if (!frame.isArray && frame.key == "coordinates") return true;
    }
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  bool build_;
  const std::string& name_;
  std::string_view input() const { return source_ ? source_->input : text_; }
  std::size_t inputOffset(std::size_t offset) const {
    return source_ ? source_->offsetOf(offset) : offset;
  }
  [[noreturn]] void failAt(std::size_t offset, const std::string& message) const {
    scan::FailAt(name_, input(), inputOffset(offset), message);
  }

  std::string_view text_;
  const JsonSource* source_;
  std::vector<Frame> frames_;
};

}  // namespace

void ParseJsonOrFail(std::string_view text, const std::string& name, json* dom,
                     const JsonSource* source) {
  // The parser takes a NUL byte for the end of the input and would ignore
  // what follows; no JSON text holds one.
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    const std::string_view input = source ? source->input : text;
    scan::FailAt(name, input, source ? source->offsetOf(nul) : nul,
                 "a NUL byte, which JSON text never holds");
  }
  json unused;
  CheckingSax sax(dom ? *dom : unused, dom != nullptr, name, text, source);
  json::sax_parse(text.begin(), text.end(), &sax);
}

namespace {

int Rank(Field::Type type) {
  return type == Field::Type::kInteger     ? 0
         : type == Field::Type::kInteger64 ? 1
         : type == Field::Type::kReal      ? 2
                                           : 3;
}

}  // namespace

void WidenFieldType(Field& field, bool& seen, Field::Type type, Field::Subtype subtype) {
  if (!seen) {
    field.type = type;
    field.subtype = subtype;
    seen = true;
  } else if (field.type != type || field.subtype != subtype) {
    field.subtype = Field::Subtype::kNone;
    field.type = Rank(type) > Rank(field.type) ? type : field.type;
  }
}

void ToFieldType(FieldValue& value, Field::Type type) {
  if (type != Field::Type::kReal && type != Field::Type::kString) return;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    if (type == Field::Type::kReal) value = static_cast<double>(*integer);
    if (type == Field::Type::kString) value = geometry::NumberText(*integer);
  } else if (const auto* real = std::get_if<double>(&value)) {
    if (type == Field::Type::kString) value = geometry::NumberText(*real);
  }
}

}  // namespace io::geojson::detail
