/*
 * Reduces the ways of writing a CRS's name to one "AUTHORITY:CODE" text and gives that to a table.
 * CrsCodeOfName tries the addresses, the compound URN, the plain URN and last the bare pair; the
 * first prefix that matches decides, with no second try as another form. Each form ends in
 * PlainCrsCode, directly or by recursion, so its character check applies to every result.
 * AssignCrsByCode throws on an empty result before it changes the table.
 */
#include "io/table/crs.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>

namespace io {

namespace {

// Letters for an authority; letters, digits and points for a code.
bool IsPlainName(std::string_view part, bool code) {
  // all_of is true of an empty range, so emptiness is tested apart. Without the casts a negative
  // char, as non-ASCII bytes can be, is undefined behaviour in isalpha and isdigit.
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
    // The first slash ends the authority and the last starts the code, so a version between them
    // is dropped: "EPSG/0/25832" gives "EPSG:25832", while "EPSG/25832", whose one slash is both,
    // gives nothing.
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
      // With its prefix put back, "crs:EPSG::25832" reads as a plain URN and returns "EPSG:25832".
      // The part holds no comma, so the recursion cannot reach this branch again.
      const std::string part = CrsCodeOfName("urn:ogc:def:" + std::string(text.substr(0, end)));
      const auto colon = part.find(':');
      if (part.empty() || (!authority.empty() && part.substr(0, colon) != authority)) return {};
      authority = part.substr(0, colon);
      if (!codes.empty()) codes += '+';
      codes.append(part, colon + 1);
      text.remove_prefix(std::min(end + 1, text.size()));
    }
    // A plain code has no plus sign, so none here means fewer than two parts, which is no
    // compound.
    if (codes.find('+') == std::string::npos) return {};
    authority += ':';
    authority += codes;
    return authority;
  }
  if (text.substr(0, kUrn.size()) == kUrn) {
    text.remove_prefix(kUrn.size());
    const auto authorityEnd = text.find(':');
    // An empty version leaves the colons side by side: in "EPSG::25832" they are at 4 and 5.
    const auto codeStart = text.rfind(':');
    if (authorityEnd == std::string_view::npos) return {};
    return PlainCrsCode(text.substr(0, authorityEnd), text.substr(codeStart + 1));
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return {};
  // A further colon falls into the code and fails its check, so URNs of other kinds end here as
  // empty.
  return PlainCrsCode(text.substr(0, colon), text.substr(colon + 1));
}

std::string AssignCrsByCode(SegmentTable& table, std::string_view name) {
  std::string code = CrsCodeOfName(name);
  if (code.empty()) {
    throw std::invalid_argument("crs: '" + std::string(name) +
                                "' is no authority's code (EPSG:25832, say)");
  }
  const bool had = !table.crsCode.empty() || !table.crsWkt.empty();
  std::string warning;
  // A table with WKT alone has an empty code, which differs from the new one, and so warns too.
  if (had && table.crsCode != code) {
    warning = "the CRS given (" + code + ") replaces the input's own (" +
              (table.crsCode.empty() ? std::string("one without a code") : table.crsCode) + ")";
  }
  table.crsCode = std::move(code);
  table.crsWkt.clear();
  return warning;
}

}  // namespace io
