// WKT: any number of LINESTRING and MULTILINESTRING geometries; every pair of
// consecutive vertices is a segment. Z and M values are read and dropped.
#include <cctype>
#include <string>
#include <vector>

#include "cli/readers.h"
#include "cli/text_cursor.h"
#include "geometry/geometry.h"

namespace cli {
namespace {

using detail::TextCursor;

// Reads a keyword (letters only) at the cursor, upper-cased.
std::string readWord(TextCursor& in) {
  std::string word;
  while (std::isalpha(static_cast<unsigned char>(in.peek()))) {
    word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(in.peek()))));
    in.advance();
  }
  return word;
}

void expect(TextCursor& in, char c) {
  in.skipSpaces();
  if (in.peek() != c) in.fail(std::string("expected '") + c + "', found " + in.describeToken());
  in.advance();
}

// Reads "(x y [z [m]], ...)" or EMPTY and appends its segments.
void readLineString(TextCursor& in, std::vector<geometry::LineSegment>& segments) {
  in.skipSpaces();
  if (std::isalpha(static_cast<unsigned char>(in.peek()))) {
    if (readWord(in) != "EMPTY") in.fail("expected '(' or EMPTY");
    return;
  }
  expect(in, '(');
  bool first = true;
  geometry::Point3D previous{};
  while (true) {
    in.skipSpaces();
    const float x = in.readCoordinate();
    in.skipSpaces();
    const float y = in.readCoordinate();
    in.skipSpaces();
    while (in.peek() != ',' && in.peek() != ')') {
      in.readCoordinate();  // z or m
      in.skipSpaces();
    }
    const geometry::Point3D point = geometry::MakePoint(x, y, 0.0f);
    if (!first) segments.push_back(geometry::LineSegment{{previous, point}});
    previous = point;
    first = false;
    if (in.peek() == ')') break;
    in.advance();  // ','
  }
  in.advance();  // ')'
}

}  // namespace

std::vector<geometry::LineSegment> ReadWktSegments(std::string_view text, const std::string& name) {
  std::vector<geometry::LineSegment> segments;
  TextCursor in(text, name);
  while (true) {
    in.skipSpaces();
    if (in.atEnd()) return segments;
    const TextCursor atType = in;
    const std::string type = readWord(in);
    if (type.empty())
      in.fail("expected LINESTRING or MULTILINESTRING, found " + in.describeToken());
    in.skipSpaces();
    // An optional dimension tag: Z, M or ZM.
    if (std::isalpha(static_cast<unsigned char>(in.peek()))) {
      const TextCursor beforeTag = in;
      const std::string tag = readWord(in);
      if (tag != "Z" && tag != "M" && tag != "ZM") in = beforeTag;
    }
    if (type == "LINESTRING") {
      readLineString(in, segments);
    } else if (type == "MULTILINESTRING") {
      in.skipSpaces();
      if (std::isalpha(static_cast<unsigned char>(in.peek()))) {
        if (readWord(in) != "EMPTY") in.fail("expected '(' or EMPTY");
      } else {
        expect(in, '(');
        while (true) {
          readLineString(in, segments);
          in.skipSpaces();
          if (in.peek() == ')') break;
          expect(in, ',');
        }
        in.advance();
      }
    } else {
      atType.fail("unsupported geometry " + type + ": only LINESTRING and MULTILINESTRING");
    }
    in.skipSpaces();
    if (in.peek() == ';') in.advance();  // some tools separate geometries so
  }
}

}  // namespace cli
