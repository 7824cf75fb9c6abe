/*
 * Turns feature attributes into group numbers for the joining, and afterwards into the values that
 * each output line carries. Grouping writes a feature's chosen values as one byte string, numbers
 * equal strings alike and hands each segment its feature's number. After the joining, a line finds
 * its way back to a feature by halving the segment end stored as its source. Lines are put
 * together by group before their attributes are worked out, because the rows are indexed by line
 * and a later reordering would leave them beside the wrong ones. The JSON functions then write
 * those rows out.
 */
#include "io/table/attributes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <utility>

#include "geometry/bit_cast.h"
#include "geometry/number_text.h"
#include "geometry/parallel.h"
#include "io/scan/places.h"

namespace io {
namespace {

// The bytes of a value with its kind in front, so that tuples equal under the
// group rule, and only those, give equal keys: NULL, 0 and "" differ; a NaN is
// a missing number, NULL (as pandas and SQLite take it); -0.0 equals 0.0.
void appendKeyOf(const FieldValue& value, std::string& key) {
  // A NaN writes just the kind byte of a default FieldValue and no payload, exactly what a NULL
  // writes, so the two give the same key whatever bits the NaN holds.
  const auto* real = std::get_if<double>(&value);
  if (real && std::isnan(*real)) {
    key.push_back(static_cast<char>(FieldValue{}.index()));
    return;
  }
  // The kind byte is what parts integer 0 from real 0.0: both are followed by eight zero bytes.
  key.push_back(static_cast<char>(value.index()));
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    key.append(reinterpret_cast<const char*>(integer), sizeof *integer);
  } else if (real) {
    // -0.0 compares equal to 0 but has its sign bit set, so without this step the two zeros would
    // give different keys.
    const double normal = *real == 0 ? 0.0 : *real;
    const auto bits = geometry::BitCast<std::uint64_t>(normal);
    key.append(reinterpret_cast<const char*>(&bits), sizeof bits);
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    // The length goes before the text because keys of several fields are run together: text may
    // hold any byte, so without it the end of one value could pass for the start of the next. "ab"
    // takes 11 bytes: kind, eight of length, two of text.
    const auto size = static_cast<std::uint64_t>(text->size());
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    key.append(*text);
  }
}

}  // namespace

// Works byte by byte and passes everything from 0x80 up unchanged, so UTF-8 text comes out as it
// went in; the encoding is not checked here.
void AppendJsonString(std::string_view text, std::string& out) {
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
        // there, fall below 0x20 and be escaped as a control character.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

namespace {

// Bytes as base64 text, as GIS tools write a binary field in JSON.
void appendBase64(std::string_view bytes, std::string& out) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.push_back('"');
  // Three bytes at a time make a 24-bit word, cut into four 6-bit digits; a short last group is
  // filled up with zero bits. The single byte "M" (0x4D) gives the word 0x4D0000, digits 19 and
  // 16, and so "TQ==".
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - at);
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      word = word << 8 | (k < n ? static_cast<unsigned char>(bytes[at + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // n bytes fill n + 1 digits, so the positions after that are padding: two for one byte, one
      // for two bytes, none for three.
      out.push_back(k <= n ? kDigits[(word >> (18 - 6 * k)) & 63] : '=');
    }
  }
  out.push_back('"');
}

// The kind of the stored value decides first, and the field's type only refines it, so a NULL is
// written as null whatever the field's type.
void appendJsonValue(const Field& field, const FieldValue& value, std::string& out) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    // Booleans are held as integers; only the field's subtype tells them from numbers, and any
    // non-zero value is true.
    if (field.subtype == Field::Subtype::kBoolean) {
      out += *integer ? "true" : "false";
    } else {
      out += geometry::NumberText(*integer);
    }
  } else if (const auto* real = std::get_if<double>(&value)) {
    // JSON has no way to write NaN or infinity as a number.
    out += std::isfinite(*real) ? geometry::NumberText(*real) : "null";
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    if (field.type == Field::Type::kBinary) {
      appendBase64(*text, out);
    } else if (field.subtype == Field::Subtype::kJson) {
      // Goes out unquoted and unchecked, so whoever fills such a field must supply one complete
      // JSON value, or the whole object around it is spoilt.
      out += *text;  // made by a reader as JSON
    } else {
      AppendJsonString(*text, out);
    }
  } else {
    out += "null";
  }
}

}  // namespace

// The sizes are compared first because std::equal here takes no end for b and would read past a
// shorter one. Only A to Z are folded; bytes of other letters must match exactly.
bool SameNameAsciiCaseAside(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// With 23 names the first 20 are listed, followed by " and 3 more".
std::string NameList(const std::vector<std::string>& names) {
  constexpr std::size_t kMostNames = 20;
  if (names.empty()) return "none";
  std::string list;
  for (std::size_t i = 0; i < names.size() && i < kMostNames; ++i) {
    if (i > 0) list += ", ";
    list += scan::Quoted(names[i]);
  }
  if (names.size() > kMostNames) {
    list += " and " + std::to_string(names.size() - kMostNames) + " more";
  }
  return list;
}

// Each name grows until no field matches it: beside fields "fid" and "FID_", the tool's "fid"
// becomes "fid_" and then "fid__". The loop ends because the name gets longer each time and the
// fields are finite. The tool's names need no check against each other, as underscores at the end
// cannot make two of these names equal.
ToolFieldNames ToolFieldNamesBeside(const std::vector<Field>& fields) {
  ToolFieldNames names;
  for (std::string* name : {&names.index, &names.closed, &names.segments, &names.reversed,
                            &names.fids, &names.fid, &names.geometry}) {
    while (std::any_of(fields.begin(), fields.end(), [&](const Field& field) {
      return SameNameAsciiCaseAside(field.name, *name);
    })) {
      *name += '_';
    }
  }
  return names;
}

// The result has one position per name, in the order asked for, and the first name that cannot be
// resolved throws.
std::vector<std::size_t> FieldPositions(const SegmentTable& table,
                                        std::span<const std::string> names) {
  std::vector<std::size_t> positions;
  for (const std::string& name : names) {
    auto found = std::find_if(table.fields.begin(), table.fields.end(),
                              [&](const Field& field) { return field.name == name; });
    if (found == table.fields.end()) {
      // As GDAL finds a layer: ASCII case aside, when that tells one field.
      const auto alike = [&](const Field& field) {
        return SameNameAsciiCaseAside(field.name, name);
      };
      // More than one match is treated as none: with fields "Name" and "NAME", asking for "name"
      // throws, while asking for "NAME" has already found its exact match above.
      if (std::count_if(table.fields.begin(), table.fields.end(), alike) == 1) {
        found = std::find_if(table.fields.begin(), table.fields.end(), alike);
      }
    }
    if (found == table.fields.end()) {
      std::vector<std::string> known;
      for (const Field& field : table.fields) known.push_back(field.name);
      throw UnknownFieldError("no field " + scan::Quoted(name) + " in the input; its fields are " +
                              NameList(known));
    }
    positions.push_back(static_cast<std::size_t>(found - table.fields.begin()));
  }
  return positions;
}

namespace {

// Dense group ids of `rows` rows in the order of first appearance, each row's
// key written by appendKey(row, key): equal keys, one group. Large tables are
// numbered in shares on every core, each share in the order of its own first
// appearances; the shares' keys, taken in share order, then meet every key
// first where the whole table first has it, so the ids are those of one pass.
template <typename AppendKey>
std::vector<std::uint32_t> DenseGroupsOf(std::size_t rows, const AppendKey& appendKey) {
  // The least number of rows worth a share of its own, on average: 100000 rows are cut into at
  // most 6 shares.
  constexpr std::size_t kShareRows = std::size_t{1} << 14;
  // Holds ids local to a share after the first pass and the table's ids after the second. Shares
  // write to separate rows of it, so they need no lock.
  std::vector<std::uint32_t> groupOfRow(rows);
  const std::size_t threads = geometry::AvailableThreads();
  const std::size_t shares = rows >= geometry::kThreadedFromItems && threads > 1
                                 ? std::min(geometry::kSharesPerThread * threads, rows / kShareRows)
                                 : 1;
  std::vector<std::vector<std::string>> keysOfShare(shares);  // by id within the share
  geometry::ForEachShare(rows, shares, threads,
                         [&](std::size_t share, std::size_t from, std::size_t to) {
                           std::unordered_map<std::string, std::uint32_t> groups;
                           std::vector<std::string>& keys = keysOfShare[share];
                           std::string key;
                           for (std::size_t row = from; row < to; ++row) {
                             key.clear();
                             appendKey(row, key);
                             // The size is taken before the key goes in, so a new key gets the
                             // next unused id and a known key keeps its old one.
                             const auto [found, added] =
                                 groups.try_emplace(key, static_cast<std::uint32_t>(groups.size()));
                             // A key's position in this list is its id within the share, which the
                             // merge below relies on. With one share there is no merge, so the
                             // copy is spared.
                             if (added && shares > 1) keys.push_back(key);
                             groupOfRow[row] = found->second;
                           }
                         });
  if (shares == 1) return groupOfRow;
  std::unordered_map<std::string, std::uint32_t> groups;
  std::vector<std::vector<std::uint32_t>> idOfShareId(shares);
  // Runs on one thread and in share order, since that order fixes the final ids. If share 0 met A,
  // B and share 1 met B, C, then A, B, C become 0, 1, 2 and share 1's ids 0, 1 map to 1, 2.
  for (std::size_t share = 0; share < shares; ++share) {
    for (const std::string& key : keysOfShare[share]) {
      idOfShareId[share].push_back(
          groups.try_emplace(key, static_cast<std::uint32_t>(groups.size())).first->second);
    }
  }
  // Must be split with the same rows, shares and threads as the first pass: a row's local id means
  // something only in the map of the share that gave it.
  geometry::ForEachShare(rows, shares, threads,
                         [&](std::size_t share, std::size_t from, std::size_t to) {
                           for (std::size_t row = from; row < to; ++row) {
                             groupOfRow[row] = idOfShareId[share][groupOfRow[row]];
                           }
                         });
  return groupOfRow;
}

}  // namespace

// Keys are made per feature rather than per segment, so a feature with many segments is hashed
// once and its number is then copied to each of them.
std::vector<std::uint32_t> GroupsOf(const SegmentTable& table,
                                    std::span<const std::size_t> fields) {
  if (fields.empty()) return {};
  const std::vector<std::uint32_t> groupOfFeature =
      DenseGroupsOf(table.featureIds.size(), [&](std::size_t feature, std::string& key) {
        for (const std::size_t field : fields) appendKeyOf(table.value(feature, field), key);
      });
  std::vector<std::uint32_t> groupOfSegment(table.feature.size());
  for (std::size_t segment = 0; segment < table.feature.size(); ++segment) {
    groupOfSegment[segment] = groupOfFeature[table.feature[segment]];
  }
  return groupOfSegment;
}

// Codes all have the same width, so a row's raw bytes serve as its key with no kinds or lengths
// between them. Two columns with codes 5, 1, 5, 1, 7, 1 are three rows in groups 0, 0, 1.
std::vector<std::uint32_t> GroupsOfCodes(std::span<const std::int64_t> codes, std::size_t columns) {
  if (columns == 0) return {};
  return DenseGroupsOf(codes.size() / columns, [&](std::size_t row, std::string& key) {
    key.append(reinterpret_cast<const char*>(codes.data() + row * columns),
               columns * sizeof(std::int64_t));
  });
}

// Both options read the segment list of each chain in AttributesOfLines: one to find its earliest
// segment, the other to list them all.
bool NeedsChainSegments(const AttributeOptions& options) {
  return options.keepFirst || options.provenance;
}

// A stable counting sort of the lines by group, followed by a copy of all their parallel arrays in
// the new order. The lines are replaced in place, so line numbers taken before the call no longer
// hold after it.
std::vector<std::size_t> CollectByGroup(geometry::JoinedLines& lines,
                                        std::span<const std::uint32_t> groups) {
  const std::size_t count = lines.size();
  std::vector<std::uint32_t> groupOfLine(count, 0);
  // Without lines there are no groups, and the result is the single entry 0.
  std::uint32_t groupCount = count > 0 ? 1 : 0;
  if (!groups.empty()) {
    // Dense numbers in the order of each group's first line.
    std::unordered_map<std::uint32_t, std::uint32_t> dense;
    for (std::size_t line = 0; line < count; ++line) {
      // `groups` is indexed by segment, and a source is a segment's end, two to a segment, hence
      // the halving. The first point is enough to tell the group of the whole line, but the line
      // must have one.
      const std::uint32_t group = groups[lines.sources[lines.offsets[line]] / 2];
      groupOfLine[line] =
          dense.try_emplace(group, static_cast<std::uint32_t>(dense.size())).first->second;
    }
    groupCount = static_cast<std::uint32_t>(dense.size());
  }
  std::vector<std::size_t> starts(groupCount + 1, 0);
  for (const std::uint32_t group : groupOfLine) ++starts[group + 1];
  for (std::size_t g = 0; g < groupCount; ++g) starts[g + 1] += starts[g];
  std::vector<std::size_t> order(count);
  {
    // A copy is advanced while placing the lines, since `starts` itself is returned. Going through
    // the lines in ascending order keeps their order within a group.
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    for (std::size_t line = 0; line < count; ++line) order[next[groupOfLine[line]]++] = line;
  }
  // A line of n points has n - 1 segments, so the sum holds when the segments were recorded;
  // otherwise there are none to move.
  const bool provenance = lines.segments.size() + count == lines.points.size();
  geometry::JoinedLines sorted;
  sorted.points.reserve(lines.points.size());
  sorted.sources.reserve(lines.sources.size());
  sorted.offsets.reserve(count + 1);
  sorted.offsets.push_back(0);
  for (const std::size_t line : order) {
    const auto first = static_cast<std::ptrdiff_t>(lines.offsets[line]);
    const auto last = static_cast<std::ptrdiff_t>(lines.offsets[line + 1]);
    sorted.points.insert(sorted.points.end(), lines.points.begin() + first,
                         lines.points.begin() + last);
    sorted.sources.insert(sorted.sources.end(), lines.sources.begin() + first,
                          lines.sources.begin() + last);
    sorted.offsets.push_back(sorted.points.size());
    sorted.closed.push_back(lines.closed[line]);
    if (provenance) {
      const auto items = static_cast<std::ptrdiff_t>(line);
      sorted.segments.insert(sorted.segments.end(), lines.segments.begin() + first - items,
                             lines.segments.begin() + last - items - 1);
      sorted.reversed.insert(sorted.reversed.end(), lines.reversed.begin() + first - items,
                             lines.reversed.begin() + last - items - 1);
    }
  }
  lines = std::move(sorted);
  return starts;
}

namespace {

// The fields an output carries: the group fields, then with keepFirst the
// others in the table's order.
std::vector<std::size_t> carriedFields(const SegmentTable& table, const AttributeOptions& options) {
  // The group fields keep the order the caller gave, and the search below stops them from being
  // added a second time.
  std::vector<std::size_t> fields = options.groupFields;
  if (options.keepFirst) {
    for (std::size_t field = 0; field < table.fields.size(); ++field) {
      if (std::find(fields.begin(), fields.end(), field) == fields.end()) fields.push_back(field);
    }
  }
  return fields;
}

}  // namespace

LineAttributes AttributesOfSegments(const SegmentTable& table,
                                    std::span<const std::size_t> segments,
                                    const AttributeOptions& options) {
  // An item told by a single segment has no chain whose features and segments could be listed.
  if (options.provenance) throw std::logic_error("items of segments have no provenance");
  LineAttributes result;
  const std::vector<std::size_t> fields = carriedFields(table, options);
  for (const std::size_t field : fields) result.fields.push_back(table.fields[field]);
  result.names = ToolFieldNamesBeside(result.fields);
  // With no fields `rows` stays empty instead of holding an empty row per item, so look at
  // `fields` before indexing it.
  if (fields.empty()) return result;
  result.rows.resize(segments.size());
  for (std::size_t item = 0; item < segments.size(); ++item) {
    const std::size_t feature = table.feature[segments[item]];
    auto& row = result.rows[item];
    row.reserve(fields.size());
    for (const std::size_t field : fields) row.push_back(table.value(feature, field));
  }
  return result;
}

LineAttributes AttributesOfLines(const SegmentTable& table, const geometry::JoinedLines& lines,
                                 const AttributeOptions& options) {
  LineAttributes result;
  result.provenance = options.provenance;
  const std::vector<std::size_t> fields = carriedFields(table, options);
  for (const std::size_t field : fields) result.fields.push_back(table.fields[field]);
  result.names = ToolFieldNamesBeside(result.fields);
  // As above, `rows` is left empty; with provenance it is still sized, one row per line, even if
  // no field is carried.
  if (fields.empty() && !options.provenance) return result;

  const bool chainSegments = NeedsChainSegments(options);
  // The ranges worked out below index the segment list by point offsets, which would run outside
  // it if the joining had not recorded it.
  if (chainSegments && lines.segments.size() + lines.size() != lines.points.size()) {
    throw std::logic_error("the lines were joined without provenance");
  }
  result.rows.resize(lines.size());
  // One flag per feature, shared by all lines, so that finding repeats takes no search. It must be
  // all zero again at the start of each line.
  std::vector<std::uint8_t> listed(options.provenance ? table.featureIds.size() : 0);
  std::vector<std::size_t> listedNow;
  for (std::size_t line = 0; line < lines.size(); ++line) {
    // Every segment of a chain is in one group, so any of its ends tells the
    // group's values; the first feature needs the chain's segments.
    std::size_t feature = table.feature[lines.sources[lines.offsets[line]] / 2];
    if (chainSegments) {
      const auto first =
          lines.segments.begin() + static_cast<std::ptrdiff_t>(lines.offsets[line] - line);
      const auto last =
          lines.segments.begin() + static_cast<std::ptrdiff_t>(lines.offsets[line + 1] - line - 1);
      if (options.keepFirst) {
        // Segments are numbered in input order, so the smallest number in the chain belongs to its
        // first feature, wherever in the chain it lies.
        feature = table.feature[*std::min_element(first, last)];
      }
      if (options.provenance) {
        // One entry is added per line, even for a line without repeats or extra fields, which
        // keeps both lists indexed by line like the rows.
        auto& fids = result.fids.emplace_back();
        auto& segments = result.segments.emplace_back();
        for (auto at = first; at != last; ++at) {
          segments.push_back(static_cast<std::int64_t>(*at));
          const std::size_t of = table.feature[*at];
          // A chain through features 4, 4, 7, 4 lists the ids of 4 and 7, once each and in that
          // order, while its segments are all listed.
          if (!listed[of]) {
            listed[of] = 1;
            listedNow.push_back(of);
            fids.push_back(table.featureIds[of]);
          }
        }
        // Clears only the flags this line set, so the work follows the length of the chain and not
        // the number of features in the table.
        for (const std::size_t of : listedNow) listed[of] = 0;
        listedNow.clear();
      }
    }
    auto& row = result.rows[line];
    row.reserve(fields.size());
    for (const std::size_t field : fields) row.push_back(table.value(feature, field));
  }
  return result;
}

// Each member begins with a comma, so the caller must already have written one into the object,
// and must close the object itself.
void AppendJsonProperties(const LineAttributes& attributes, std::size_t line, std::string& out) {
  for (std::size_t field = 0; field < attributes.fields.size(); ++field) {
    out.push_back(',');
    AppendJsonString(attributes.fields[field].name, out);
    out.push_back(':');
    appendJsonValue(attributes.fields[field], attributes.rows[line][field], out);
  }
  if (attributes.provenance) {
    out.push_back(',');
    // Uses the adjusted name, which differs from "fids" when a carried field already has that
    // name.
    AppendJsonString(attributes.names.fids, out);
    out += ":[";
    for (std::size_t k = 0; k < attributes.fids[line].size(); ++k) {
      if (k > 0) out.push_back(',');
      out += geometry::NumberText(attributes.fids[line][k]);
    }
    out.push_back(']');
  }
}

}  // namespace io
