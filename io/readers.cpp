#include "io/readers.h"

#include <algorithm>
#include <cctype>

#include "io/detail/geojson.h"
#include "io/input_text.h"

namespace io {

void SkippedGeometries::add(std::string_view type, std::size_t count) {
  const auto found = std::find_if(counts.begin(), counts.end(),
                                  [&](const auto& entry) { return entry.first == type; });
  if (found != counts.end()) {
    found->second += count;
  } else {
    counts.emplace_back(std::string(type), count);
  }
}

std::string SkippedGeometries::summary() const {
  std::string text;
  for (const auto& [type, count] : counts) {
    if (!text.empty()) text += ", ";
    text += std::to_string(count) + " " + type;
  }
  return text;
}

ReadResult ReadSegments(Format format, std::string_view text, const std::string& name,
                        const ReadOptions& options) {
  switch (format) {
    case Format::kText:
    case Format::kCsv:
      return ReadTextSegments(text, name, options);
    case Format::kWkt:
      return ReadWktSegments(text, name, options);
    case Format::kGeoJson:
      return ReadGeoJsonSegments(text, name, options);
    case Format::kDxf:
      return ReadDxfSegments(text, name, options);
    case Format::kSvg:
      break;
    case Format::kGeoJsonSeq:
      return detail::ReadGeoJsonSequence(text, name, options);
    case Format::kShapefile:
    case Format::kGeoPackage:
    case Format::kFlatGeobuf:
    case Format::kGdal:
      throw InputError(name + ": the GIS formats are read through GDAL");
  }
  throw InputError(name + ": SVG is written, not read");
}

namespace detail {

std::string LineAndColumn(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t lineStart = before.rfind('\n');
  const std::size_t column = lineStart == std::string_view::npos ? offset + 1 : offset - lineStart;
  return std::to_string(line) + ":" + std::to_string(column);
}

void FailAt(const std::string& name, std::string_view text, std::size_t offset,
            const std::string& message) {
  throw InputError(name + ":" + LineAndColumn(text, offset) + ": " + message);
}

namespace {

// Letters for an authority; letters, digits and points for a code.
bool IsPlainName(std::string_view part, bool code) {
  return !part.empty() && std::all_of(part.begin(), part.end(), [&](char c) {
    return std::isalpha(static_cast<unsigned char>(c)) ||
           (code && (std::isdigit(static_cast<unsigned char>(c)) || c == '.'));
  });
}

// "AUTHORITY:CODE" of an authority and a code, empty unless both are plain.
std::string PlainCrsCode(std::string_view authority, std::string_view code) {
  if (!IsPlainName(authority, false) || !IsPlainName(code, true)) return {};
  // Appended piece by piece: GCC 12 at -O3 warns falsely about a + b + c.
  std::string name(authority);
  name += ':';
  name += code;
  return name;
}

}  // namespace

std::string CrsCodeOfName(std::string_view text) {
  constexpr std::string_view kUrn = "urn:ogc:def:crs:";
  constexpr std::string_view kCompoundUrn = "urn:ogc:def:crs,";
  constexpr std::string_view kAddresses[] = {"http://www.opengis.net/def/crs/",
                                             "https://www.opengis.net/def/crs/"};
  for (const std::string_view address : kAddresses) {
    if (text.substr(0, address.size()) != address) continue;
    text.remove_prefix(address.size());
    const auto authorityEnd = text.find('/');
    const auto codeStart = text.rfind('/');
    if (authorityEnd == std::string_view::npos || authorityEnd == codeStart) return {};
    return PlainCrsCode(text.substr(0, authorityEnd), text.substr(codeStart + 1));
  }
  if (text.substr(0, kCompoundUrn.size()) == kCompoundUrn) {
    // Each part a CRS's URN without its "urn:ogc:def:"; one authority for all.
    text.remove_prefix(kCompoundUrn.size());
    std::string authority, codes;
    while (!text.empty()) {
      const auto end = std::min(text.find(','), text.size());
      const std::string part = CrsCodeOfName("urn:ogc:def:" + std::string(text.substr(0, end)));
      const auto colon = part.find(':');
      if (part.empty() || (!authority.empty() && part.substr(0, colon) != authority)) return {};
      authority = part.substr(0, colon);
      if (!codes.empty()) codes += '+';
      codes.append(part, colon + 1);
      text.remove_prefix(std::min(end + 1, text.size()));
    }
    if (codes.find('+') == std::string::npos) return {};
    authority += ':';
    authority += codes;
    return authority;
  }
  if (text.substr(0, kUrn.size()) == kUrn) {
    text.remove_prefix(kUrn.size());
    const auto authorityEnd = text.find(':');
    const auto codeStart = text.rfind(':');
    if (authorityEnd == std::string_view::npos) return {};
    return PlainCrsCode(text.substr(0, authorityEnd), text.substr(codeStart + 1));
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return {};
  return PlainCrsCode(text.substr(0, colon), text.substr(colon + 1));
}

std::string Quoted(std::string_view token) {
  // Appended piece by piece: GCC 12 at -O3 warns falsely about "'" + text.
  std::string quoted(1, '\'');
  quoted += Printable(token);
  quoted += '\'';
  return quoted;
}

std::string Printable(std::string_view token) {
  constexpr std::size_t kMostBytes = 40;
  const bool cut = token.size() > kMostBytes;
  if (cut) token = token.substr(0, kMostBytes);
  std::string quoted;
  for (const char c : token) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '\\') {
      quoted.push_back(c);
    } else {
      constexpr char kHex[] = "0123456789abcdef";
      quoted += "\\x";
      quoted.push_back(kHex[byte >> 4]);
      quoted.push_back(kHex[byte & 15]);
    }
  }
  if (cut) quoted += "...";
  return quoted;
}

}  // namespace detail
}  // namespace io
