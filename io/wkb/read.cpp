#include "io/wkb/read.h"

#include <bit>
#include <cstring>

namespace io::wkb {
namespace {

constexpr bool kNativeLittle = std::endian::native == std::endian::little;

// The EWKB flags; the ISO flavour says the same in the thousands of the code.
constexpr std::uint32_t kEwkbZ = 0x80000000u;
constexpr std::uint32_t kEwkbM = 0x40000000u;
constexpr std::uint32_t kEwkbSrid = 0x20000000u;
constexpr std::uint32_t kEwkbFlags = 0xF0000000u;

// The smallest part a collection can hold: a byte order and a type.
constexpr std::size_t kHeaderBytes = 5;

// Raised inside the walk to leave it at once, with the type it cannot read.
struct Unsupported {
  std::uint32_t type;
};

class Walk {
 public:
  Walk(std::span<const unsigned char> bytes, Visitor& visitor) : bytes_(bytes), visitor_(visitor) {}

  std::uint32_t Run() {
    try {
      Geometry(0, 0);
    } catch (const Unsupported& stop) {
      return stop.type;
    }
    if (at_ != bytes_.size()) throw Error("has bytes after its end");
    return 0;
  }

 private:
  void Need(std::size_t n) const {
    if (bytes_.size() - at_ < n) throw Error("ends early");
  }

  std::uint32_t Word(bool little) {
    Need(4);
    std::uint32_t value = 0;
    std::memcpy(&value, bytes_.data() + at_, 4);
    at_ += 4;
    return little == kNativeLittle ? value : __builtin_bswap32(value);
  }

  // A count of items of `itemBytes` each that must fit in what is left.
  std::size_t Count(bool little, std::size_t itemBytes) {
    const std::uint32_t n = Word(little);
    // Divided rather than multiplied: no overflow where size_t has 32 bits.
    if (n > (bytes_.size() - at_) / itemBytes) throw Error("ends early");
    return n;
  }

  // The plain type code of the header at the cursor, with its byte order,
  // Z and M; an SRID after it is passed over.
  struct Header {
    bool little;
    std::uint32_t code;  // without the EWKB flags
    bool hasZ, hasM;
  };
  Header ReadHeader() {
    Need(1);
    const unsigned char order = bytes_[at_++];
    if (order > 1) throw Error("has a byte order that is neither 0 nor 1");
    const bool little = order == 1;
    const std::uint32_t word = Word(little);
    const std::uint32_t code = word & ~kEwkbFlags;
    const std::uint32_t thousands = code / 1000;
    const bool hasZ = (word & kEwkbZ) || thousands == 1 || thousands == 3;
    const bool hasM = (word & kEwkbM) || thousands == 2 || thousands == 3;
    if (word & kEwkbSrid) Word(little);  // joining has no use for it
    return {little, code, hasZ, hasM};
  }

 public:
  std::uint32_t PlainType() {
    const std::uint32_t code = ReadHeader().code;
    return code / 1000 > 3 ? code : code % 1000;
  }

 private:
  // `expected` is the type a multi-geometry's part must have, 0 for any.
  void Geometry(int depth, std::uint32_t expected) {
    if (depth > kMaxDepth) throw Error("nests collections too deeply");
    const auto [little, code, hasZ, hasM] = ReadHeader();
    if (code / 1000 > 3) throw Unsupported{code};
    const std::uint32_t type = code % 1000;
    if (expected != 0 && type != expected) {
      // A multi-geometry's code is its parts' plus 3.
      throw Error("is a " + TypeName(expected + 3) + " that holds a " + TypeName(type));
    }
    const std::size_t vertexBytes = 8 * (2 + (hasZ ? 1 : 0) + (hasM ? 1 : 0));
    switch (type) {
      case kLineString: {
        const std::size_t n = Count(little, vertexBytes);
        const LineString line(bytes_.data() + at_, n, little, hasZ, hasM);
        at_ += n * vertexBytes;
        visitor_.Line(line);
        return;
      }
      case kPoint:
        Need(vertexBytes);
        at_ += vertexBytes;
        visitor_.Skipped(type);
        return;
      case kPolygon: {
        const std::size_t rings = Count(little, 4);
        for (std::size_t r = 0; r < rings; ++r) at_ += Count(little, vertexBytes) * vertexBytes;
        visitor_.Skipped(type);
        return;
      }
      case kMultiPoint:
      case kMultiLineString:
      case kMultiPolygon:
      case kGeometryCollection: {
        const std::size_t parts = Count(little, kHeaderBytes);
        const std::uint32_t partType = type == kGeometryCollection ? 0 : type - 3;
        for (std::size_t p = 0; p < parts; ++p) Geometry(depth + 1, partType);
        return;
      }
      default:
        throw Unsupported{type};
    }
  }

  std::span<const unsigned char> bytes_;
  Visitor& visitor_;
  std::size_t at_ = 0;
};

}  // namespace

std::string TypeName(std::uint32_t type) {
  static constexpr const char* kNames[] = {"Geometry",
                                           "Point",
                                           "LineString",
                                           "Polygon",
                                           "MultiPoint",
                                           "MultiLineString",
                                           "MultiPolygon",
                                           "GeometryCollection",
                                           "CircularString",
                                           "CompoundCurve",
                                           "CurvePolygon",
                                           "MultiCurve",
                                           "MultiSurface",
                                           "Curve",
                                           "Surface",
                                           "PolyhedralSurface",
                                           "TIN",
                                           "Triangle"};
  if (type < std::size(kNames)) return kNames[type];
  return "geometry of WKB type " + std::to_string(type);
}

std::uint32_t Read(std::span<const unsigned char> bytes, Visitor& visitor) {
  return Walk(bytes, visitor).Run();
}

std::uint32_t PlainType(std::span<const unsigned char> bytes) {
  struct None : Visitor {
    void Line(const LineString&) override {}
    void Skipped(std::uint32_t) override {}
  } none;
  return Walk(bytes, none).PlainType();
}

}  // namespace io::wkb
