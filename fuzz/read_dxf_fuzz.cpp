#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/reader_fuzz.h"
#include "io/dxf/binary.h"
#include "io/dxf/segment_bound.h"

namespace {

// One group of a binary DXF made from the fuzzer's bytes, and what its ASCII
// text must say.
struct Group {
  int code;
  enum { kText, kReal, kInt16, kRaw } kind;
  std::string text;  // a text value, or a raw group's bytes
  double real = 0;
  std::int16_t integer = 0;
};

// A binary DXF of groups picked by the bytes: text, real and 16-bit groups
// of known codes, and now and then a group of any code with a text value.
// Text values are whatever bytes come up to the next zero, line breaks
// included.
class BinaryDrawing {
 public:
  BinaryDrawing(const std::uint8_t* data, std::size_t size) : wide_(size % 2 == 0) {
    bytes_.assign("AutoCAD Binary DXF\r\n\x1a\0", 22);
    add({0, Group::kText, "SECTION"});
    add({2, Group::kText, "ENTITIES"});
    std::size_t at = 0;
    const auto take = [&](std::size_t count) {
      std::string piece;
      for (std::size_t i = 0; i < count; ++i) piece.push_back(at < size ? char(data[at++]) : '\0');
      return piece;
    };
    while (at < size) {
      const std::uint8_t pick = data[at++];
      if (pick < 96) {
        static constexpr int kCodes[] = {0, 1, 2, 5, 8, 100, 330, 999, 1000, 1001};
        std::string value;
        while (at < size && data[at] != 0) value.push_back(char(data[at++]));
        ++at;
        add({kCodes[pick % 10], Group::kText, value});
      } else if (pick < 192) {
        static constexpr int kCodes[] = {10, 20, 30, 11, 21, 31, 38, 40, 42, 1010};
        Group group{kCodes[pick % 10], Group::kReal, {}};
        std::memcpy(&group.real, take(8).data(), 8);
        add(group);
      } else if (pick < 224) {
        static constexpr int kCodes[] = {70, 71, 62, 66};
        Group group{kCodes[pick % 4], Group::kInt16, {}};
        std::memcpy(&group.integer, take(2).data(), 2);
        add(group);
      } else {
        std::uint16_t code = 0;
        std::memcpy(&code, take(2).data(), 2);
        std::string value;
        while (at < size && data[at] != 0) value.push_back(char(data[at++]));
        ++at;
        add({code, Group::kRaw, value});
      }
    }
    add({0, Group::kText, "ENDSEC"});
    add({0, Group::kText, "EOF"});
  }

  const std::string& bytes() const { return bytes_; }
  const std::vector<Group>& groups() const { return groups_; }
  bool anyRaw() const { return anyRaw_; }
  // The byte of the first line break in a text value, if any.
  std::size_t firstLineBreak() const { return firstLineBreak_; }

 private:
  void add(const Group& group) {
    groups_.push_back(group);
    if (wide_ || group.code >= 255) {
      if (!wide_) bytes_.push_back('\xff');
      const auto code = static_cast<std::uint16_t>(group.code);
      bytes_.append(reinterpret_cast<const char*>(&code), 2);
    } else {
      bytes_.push_back(static_cast<char>(group.code));
    }
    switch (group.kind) {
      case Group::kText:
      case Group::kRaw: {
        // What follows 0 EOF is never read.
        const std::size_t lineBreak = group.text.find_first_of("\r\n");
        if (!ended_ && group.kind == Group::kText && lineBreak != std::string::npos && !anyRaw_ &&
            firstLineBreak_ == std::string::npos) {
          firstLineBreak_ = bytes_.size() + lineBreak;
        }
        anyRaw_ = anyRaw_ || (!ended_ && group.kind == Group::kRaw);
        ended_ = ended_ || (group.code == 0 && group.text == "EOF");
        bytes_ += group.text;
        bytes_.push_back('\0');
        break;
      }
      case Group::kReal:
        bytes_.append(reinterpret_cast<const char*>(&group.real), 8);
        break;
      case Group::kInt16:
        bytes_.append(reinterpret_cast<const char*>(&group.integer), 2);
        break;
    }
  }

  bool wide_;
  std::string bytes_;
  std::vector<Group> groups_;
  bool anyRaw_ = false;
  bool ended_ = false;
  std::size_t firstLineBreak_ = std::string::npos;
};

// The ASCII text holds the drawing's groups one for one, up to the first
// 0 EOF, two lines each: no value can add a group or hide one.
void CheckSameGroups(const BinaryDrawing& drawing, const std::string& ascii) {
  std::vector<std::string> lines;
  for (std::size_t from = 0; from < ascii.size();) {
    const std::size_t end = ascii.find('\n', from);
    if (end == std::string::npos) std::abort();  // every line ends
    lines.push_back(ascii.substr(from, end - from));
    from = end + 1;
  }
  std::size_t line = 0;
  for (const Group& group : drawing.groups()) {
    if (line + 1 >= lines.size() || lines[line] != std::to_string(group.code)) std::abort();
    const std::string& value = lines[line + 1];
    line += 2;
    if (group.kind == Group::kText) {
      if (value != group.text) std::abort();
      if (group.code == 0 && group.text == "EOF") break;
    } else if (group.kind == Group::kReal) {
      // Exactly the same double, NaN as NaN.
      const double back = std::strtod(value.c_str(), nullptr);
      if (std::isnan(group.real) ? !std::isnan(back)
                                 : std::memcmp(&back, &group.real, sizeof back) != 0) {
        std::abort();
      }
    } else if (value != std::to_string(group.integer)) {
      std::abort();
    }
  }
  if (line != lines.size()) std::abort();
}

// No drawing gives more segments than its size allows (64 a byte, at least
// 5,000,000, at most what the machine holds), however its inserts multiply or
// its curves turn: past that it is refused.
void CheckWithinBound(std::string_view text) {
  const std::uint64_t most =
      std::min<std::uint64_t>(std::max<std::uint64_t>(64 * std::uint64_t{text.size()}, 5'000'000),
                              io::dxf::MachineSegmentCeiling());
  try {
    if (io::ReadSegments(io::Format::kDxf, text, "input").table.segments.size() > most) {
      std::abort();
    }
  } catch (const io::InputError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::CheckReader(io::Format::kDxf, data, size);
  CheckWithinBound({reinterpret_cast<const char*>(data), size});
  // Also as the groups of a binary DXF, which the GDAL path turns into ASCII.
  const BinaryDrawing drawing(data, size);
  std::string ascii;
  try {
    ascii = io::dxf::AsciiDxfOfBinary(drawing.bytes());
  } catch (const std::runtime_error& error) {
    const std::string what = error.what();
    if (what.rfind("binary DXF, byte ", 0) != 0) std::abort();
    // Known groups fail only at a line break, and there exactly.
    if (!drawing.anyRaw() &&
        what.rfind("binary DXF, byte " + std::to_string(drawing.firstLineBreak()) + ": ", 0) != 0) {
      std::abort();
    }
    return 0;
  }
  if (!drawing.anyRaw()) {
    if (drawing.firstLineBreak() != std::string::npos) std::abort();
    CheckSameGroups(drawing, ascii);
  }
  return fuzz::CheckReader(io::Format::kDxf, ascii);
}
