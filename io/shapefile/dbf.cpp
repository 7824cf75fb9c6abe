/*
 * Reads a dBASE table from bytes in memory. The constructor settles the encoding, then turns each
 * 32-byte descriptor into a Field and a Column at the same index, and row() cuts a record up by
 * those columns. Names and text values both pass through decode(), which counts what it had to
 * replace, so warnings() is complete only after the last row() call. The table keeps a view of the
 * bytes, not a copy, so they must outlive it.
 */
#include "io/shapefile/detail/dbf.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "io/scan/input_error.h"
#include "io/scan/numbers.h"
#include "io/scan/places.h"

namespace io::shapefile::detail {
namespace {

// Does no bounds check: the caller must know that four bytes lie at `at`. The inner cast stops a
// byte from 0x80 up being sign-extended over the others.
std::uint32_t Le32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}
std::uint32_t Le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}

// Strips blanks and NULs at both ends, as fields are padded to a fixed width. A field of padding
// alone becomes empty, which row() leaves as NULL.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\0')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  return text;
}

// An encoding's name as a .cpg gives it, upper case without blanks, dashes
// and underscores ("utf-8" as "UTF8", "windows-1252" as "WINDOWS1252").
std::string Normalized(std::string_view name) {
  std::string out;
  for (const char c : Trimmed(name)) {
    // Line ends must go here, since Trimmed takes off only blanks and NULs: "UTF-8\r\n" becomes
    // "UTF8".
    if (c == ' ' || c == '-' || c == '_' || c == '\r' || c == '\n' || c == '\t') continue;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// Windows-1252's characters for the bytes 0x80 to 0x9F (0 where it has none).
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Writes one to four bytes by the size of the code point. U+20AC takes the three-byte branch and
// gives E2 82 AC.
void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The length of the valid UTF-8 character at the start of `s`, 0 if none.
std::size_t Utf8Length(std::string_view s) {
  // `s` must not be empty, as its first byte is read unchecked; the later ones go through
  // `follows`, which tests the end first.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto follows = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return follows(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!follows(1) || !follows(2)) return 0;
    if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F)) return 0;  // overlong, surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!follows(1) || !follows(2) || !follows(3)) return 0;
    // After F0 a second byte below 0x90 would be an overlong form, and after F4 one above 0x8F
    // would pass U+10FFFF.
    if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) > 0x8F)) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

DbfTable::DbfTable(std::string_view bytes, std::string_view cpg, std::string name)
    : bytes_(bytes), name_(std::move(name)) {
  if (bytes.size() < 32) throw InputError(name_ + ": too short for a dBASE header");
  records_ = Le32(bytes, 4);
  headerLength_ = Le16(bytes, 8);
  recordLength_ = Le16(bytes, 10);
  // 33 is the fixed 32 bytes and one more for the end mark of the descriptors.
  if (headerLength_ < 33 || headerLength_ > bytes.size()) {
    throw InputError(name_ + ": header length " + std::to_string(headerLength_) +
                     " does not fit the file");
  }
  const std::string wanted = Normalized(cpg);
  const auto byte29 = static_cast<unsigned char>(bytes[29]);
  // A .cpg outranks the header's language byte, which is looked at only without one. An unknown
  // name leaves the default, UTF-8, and is kept for warnings().
  if (!cpg.empty()) {
    if (wanted == "UTF8" || wanted == "65001") {
      encoding_ = Encoding::kUtf8;
    } else if (wanted == "ISO88591" || wanted == "88591" || wanted == "LATIN1") {
      encoding_ = Encoding::kLatin1;
    } else if (wanted == "1252" || wanted == "CP1252" || wanted == "WINDOWS1252" ||
               wanted == "ANSI1252") {
      encoding_ = Encoding::kWindows1252;
    } else {
      unknownEncoding_ = std::string(Trimmed(cpg));
    }
  } else if (byte29 == 0x57) {
    encoding_ = Encoding::kLatin1;
  } else if (byte29 == 0x03 || byte29 == 0x58 || byte29 == 0x59) {
    encoding_ = Encoding::kWindows1252;
  } else if (byte29 != 0) {
    unknownEncoding_ = "the language byte " + std::to_string(byte29);
  }
  // Column offsets count from the start of the record, whose first byte is the flag that row()
  // tests.
  std::size_t offset = 1;  // after the deletion flag
  // Stops at the 0x0D mark, or where the header has no room for a whole descriptor.
  for (std::size_t at = 32; at + 32 <= headerLength_ && bytes[at] != '\x0D'; at += 32) {
    const std::string_view raw = bytes.substr(at, 11);
    Field field;
    // A name shorter than its 11 bytes ends at the first NUL; one that fills them has none, and
    // min() then takes the full length. It is decoded here, so encoding_ must be set already.
    field.name = decode(raw.substr(0, std::min(raw.find('\0'), raw.size())));
    const char type = static_cast<char>(std::toupper(static_cast<unsigned char>(bytes[at + 11])));
    const std::size_t length = static_cast<unsigned char>(bytes[at + 16]);
    const int decimals = static_cast<unsigned char>(bytes[at + 17]);
    field.width = static_cast<int>(length);
    switch (type) {
      case 'N':
      case 'F':
        // Without decimals the width decides: 9 digits fit 32 bits and 18 fit 64, while a wider
        // number might overflow and is read as a real. A width of 10 gives kInteger64.
        field.type = decimals > 0   ? Field::Type::kReal
                     : length <= 9  ? Field::Type::kInteger
                     : length <= 18 ? Field::Type::kInteger64
                                    : Field::Type::kReal;
        field.precision = decimals;
        break;
      case 'L':
        field.type = Field::Type::kInteger;
        field.subtype = Field::Subtype::kBoolean;
        break;
      case 'D':
        field.type = Field::Type::kDate;
        break;
      default:
        field.type = Field::Type::kString;
        break;
    }
    fields_.push_back(std::move(field));
    columns_.push_back({type, offset, length, decimals});
    offset += length;
  }
  // This lets row() cut out its columns unchecked. As offset starts at 1, it also means that a
  // record has at least its flag byte.
  if (offset > recordLength_) {
    throw InputError(name_ + ": its fields take " + std::to_string(offset) +
                     " bytes, more than its record length " + std::to_string(recordLength_));
  }
  // Multiplied in 64 bits, since a record count near 2^32 times the record length would wrap in
  // 32.
  if (headerLength_ + std::uint64_t{records_} * recordLength_ > bytes.size()) {
    throw InputError(name_ + ": " + std::to_string(records_) + " records of " +
                     std::to_string(recordLength_) + " bytes do not fit the file");
  }
}

// Returns valid UTF-8 whatever the bytes are: what has no character in the encoding becomes U+FFFD
// and is counted in notText_.
std::string DbfTable::decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (encoding_ == Encoding::kUtf8) {
      const std::size_t length = Utf8Length(bytes.substr(i));
      if (length == 0) {
        AppendUtf8(0xFFFD, out);
        ++notText_;
        // Moves on by one byte only, so that good text after a bad byte survives: E9 followed by
        // "t" gives U+FFFD and "t".
        ++i;
      } else {
        out.append(bytes.substr(i, length));
        i += length;
      }
      continue;
    }
    // A Latin-1 byte is its own code point. Windows-1252 differs from that only in 0x80 to 0x9F,
    // where the table applies: 0x80 becomes U+20AC.
    char32_t code = c;
    if (encoding_ == Encoding::kWindows1252 && c < 0xA0) code = kWindows1252High[c - 0x80];
    // Only the table can give 0 here, as bytes below 0x80 were handled above.
    if (code == 0) {
      code = 0xFFFD;
      ++notText_;
    }
    AppendUtf8(code, out);
    ++i;
  }
  return out;
}

// `record` counts from 0 and must be below records(), for which the constructor checked that the
// bytes are there. Not const, because decode() counts bad bytes.
ValueRow DbfTable::row(std::size_t record) {
  ValueRow row;
  const std::string_view bytes =
      bytes_.substr(headerLength_ + record * recordLength_, recordLength_);
  // The empty row reads as NULL in every field. The record still keeps its number, so those after
  // it stay in step with the .shp.
  if (bytes[0] == '*') return row;  // deleted
  row.reserve(columns_.size());
  for (std::size_t f = 0; f < columns_.size(); ++f) {
    const Column& column = columns_[f];
    const std::string_view raw = bytes.substr(column.offset, column.length);
    const std::string_view text = Trimmed(raw);
    // Starts as NULL and is set only when the text can be read as the field's type, so a bad value
    // costs that one value, not the file.
    FieldValue value;
    switch (fields_[f].type) {
      case Field::Type::kInteger:
        if (fields_[f].subtype == Field::Subtype::kBoolean) {
          if (text == "T" || text == "t" || text == "Y" || text == "y") value = std::int64_t{1};
          if (text == "F" || text == "f" || text == "N" || text == "n") value = std::int64_t{0};
          break;
        }
        [[fallthrough]];
      case Field::Type::kInteger64: {
        std::int64_t number = 0;
        // from_chars takes no leading '+', so it is dropped first.
        const std::string_view digits = !text.empty() && text[0] == '+' ? text.substr(1) : text;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // The number must use up the whole text: "12a" stays NULL, and so does a value too large
        // for 64 bits.
        if (error == std::errc() && end == digits.data() + digits.size() && !digits.empty()) {
          value = number;
        }
        break;
      }
      case Field::Type::kReal: {
        double number = 0;
        // IsWholeNumber also accepts "nan" and "inf", which are turned into NULL here.
        if (scan::IsWholeNumber(text, number) && std::isfinite(number)) value = number;
        break;
      }
      case Field::Type::kDate:
        // "00000000" is how writers leave a date out.
        if (text.size() == 8 && text != "00000000" &&
            std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          // "20230517" becomes "2023-05-17", the ISO form in which Field holds dates.
          value = std::string(text.substr(0, 4)) + "-" + std::string(text.substr(4, 2)) + "-" +
                  std::string(text.substr(6, 2));
        }
        break;
      default: {
        // Blank text is NULL, as dBASE has no other way to leave a value out.
        if (!text.empty()) value = decode(text);
        break;
      }
    }
    // Setting NULL on a field that has no value stores nothing, so blank fields take no entry of
    // their own.
    row.set(f, std::move(value));
  }
  return row;
}

std::vector<std::string> DbfTable::warnings() const {
  std::vector<std::string> said;
  if (!unknownEncoding_.empty()) {
    said.push_back("the .dbf's encoding " + scan::Quoted(unknownEncoding_) +
                   " is not one this reader knows (UTF-8, ISO-8859-1, Windows-1252); its text "
                   "was read as UTF-8");
  }
  // The count covers field names as well as values, and a record read twice is counted twice.
  if (notText_ > 0) {
    said.push_back(std::to_string(notText_) +
                   " bytes of the .dbf's text are not text of its encoding and became U+FFFD");
  }
  return said;
}

}  // namespace io::shapefile::detail
