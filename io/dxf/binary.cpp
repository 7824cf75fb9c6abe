#include "io/dxf/binary.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace io::dxf {
namespace {

constexpr std::string_view kSentinel{"AutoCAD Binary DXF\r\n\x1a\0", 22};

enum class Kind { kText, kReal, kInt16, kInt32, kInt64, kBool, kBytes, kUnknown };

// The value's encoding by group code, after the DXF reference's table of
// group code ranges. A code outside them has no value of known size, and a
// reader of the ASCII text would take it for whatever it chose.
Kind kindOf(int code) {
  if (code >= 0 && code <= 9) return Kind::kText;
  if (code >= 10 && code <= 59) return Kind::kReal;
  if (code >= 60 && code <= 79) return Kind::kInt16;
  if (code >= 90 && code <= 99) return Kind::kInt32;
  if (code >= 100 && code <= 102) return Kind::kText;
  if (code == 105) return Kind::kText;
  if (code >= 110 && code <= 149) return Kind::kReal;
  if (code >= 160 && code <= 169) return Kind::kInt64;
  if (code >= 170 && code <= 179) return Kind::kInt16;
  if (code >= 210 && code <= 239) return Kind::kReal;
  if (code >= 270 && code <= 289) return Kind::kInt16;
  if (code >= 290 && code <= 299) return Kind::kBool;
  if (code >= 300 && code <= 309) return Kind::kText;
  if (code >= 310 && code <= 319) return Kind::kBytes;
  if (code >= 320 && code <= 369) return Kind::kText;
  if (code >= 370 && code <= 389) return Kind::kInt16;
  if (code >= 390 && code <= 399) return Kind::kText;
  if (code >= 400 && code <= 409) return Kind::kInt16;
  if (code >= 410 && code <= 419) return Kind::kText;
  if (code >= 420 && code <= 429) return Kind::kInt32;
  if (code >= 430 && code <= 439) return Kind::kText;
  if (code >= 440 && code <= 459) return Kind::kInt32;
  if (code >= 460 && code <= 469) return Kind::kReal;
  if (code >= 470 && code <= 481) return Kind::kText;
  if (code == 999) return Kind::kText;
  if (code == 1004) return Kind::kBytes;
  if (code >= 1000 && code <= 1009) return Kind::kText;
  if (code >= 1010 && code <= 1059) return Kind::kReal;
  if (code >= 1060 && code <= 1070) return Kind::kInt16;
  if (code == 1071) return Kind::kInt32;
  return Kind::kUnknown;
}

class BinaryCursor {
 public:
  explicit BinaryCursor(std::string_view bytes) : bytes_(bytes), at_(kSentinel.size()) {}

  bool done() const { return at_ >= bytes_.size(); }
  std::size_t at() const { return at_; }

  template <typename T>
  T read() {
    need(sizeof(T));
    T value;
    std::memcpy(&value, bytes_.data() + at_, sizeof(T));  // little-endian, as x86 and ARM
    at_ += sizeof(T);
    return value;
  }

  // A text value. A line break in it would end its line of the ASCII text
  // early, and what follows would be read as groups of their own: a layer
  // name could move a point or hide an entity.
  std::string_view text() {
    const std::size_t end = bytes_.find('\0', at_);
    if (end == std::string_view::npos) fail("a text value without its terminating zero");
    const std::string_view value = bytes_.substr(at_, end - at_);
    const std::size_t lineBreak = value.find_first_of("\r\n");
    if (lineBreak != std::string_view::npos) {
      failAt(at_ + lineBreak, "a line break in a text value, which ASCII DXF cannot hold");
    }
    at_ = end + 1;
    return value;
  }

  std::string_view chunk(std::size_t size) {
    need(size);
    const std::string_view value = bytes_.substr(at_, size);
    at_ += size;
    return value;
  }

  [[noreturn]] void fail(const std::string& what) const { failAt(at_, what); }
  [[noreturn]] static void failAt(std::size_t offset, const std::string& what) {
    throw std::runtime_error("binary DXF, byte " + std::to_string(offset) + ": " + what);
  }

 private:
  void need(std::size_t size) const {
    if (bytes_.size() - at_ < size) fail("the input ends inside a group");
  }

  std::string_view bytes_;
  std::size_t at_;
};

}  // namespace

bool IsBinaryDxf(std::string_view bytes) {
  return bytes.substr(0, kSentinel.size()) == kSentinel;
}

std::string AsciiDxfOfBinary(std::string_view bytes) {
  // The first group is always 0 SECTION: a zero byte after its code's first
  // byte means 2-byte codes.
  const bool wideCodes = bytes.size() > kSentinel.size() + 1 && bytes[kSentinel.size()] == 0 &&
                         bytes[kSentinel.size() + 1] == 0;
  BinaryCursor in(bytes);
  std::string out;
  char number[40];
  while (!in.done()) {
    const std::size_t codeStart = in.at();
    int code;
    if (wideCodes) {
      code = in.read<std::uint16_t>();
    } else {
      code = in.read<std::uint8_t>();
      if (code == 255) code = in.read<std::uint16_t>();
    }
    const Kind kind = kindOf(code);
    if (kind == Kind::kUnknown) {
      BinaryCursor::failAt(codeStart, "unknown group code " + std::to_string(code));
    }
    out += std::to_string(code);
    out += '\n';
    switch (kind) {
      case Kind::kText: {
        const std::string_view text = in.text();
        out += text;
        // What follows the end of the drawing is no part of it.
        if (code == 0 && text == "EOF") return out += '\n';
        break;
      }
      case Kind::kReal:
        std::snprintf(number, sizeof number, "%.17g", in.read<double>());
        out += number;
        break;
      case Kind::kInt16:
        out += std::to_string(in.read<std::int16_t>());
        break;
      case Kind::kInt32:
        out += std::to_string(in.read<std::int32_t>());
        break;
      case Kind::kInt64:
        out += std::to_string(in.read<std::int64_t>());
        break;
      case Kind::kBool:
        out += std::to_string(in.read<std::uint8_t>());
        break;
      case Kind::kBytes: {
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (const char c : in.chunk(in.read<std::uint8_t>())) {
          out += kHex[static_cast<unsigned char>(c) >> 4];
          out += kHex[static_cast<unsigned char>(c) & 15];
        }
        break;
      }
      case Kind::kUnknown:
        break;
    }
    out += '\n';
  }
  return out;
}

}  // namespace io::dxf
