#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/reader_fuzz.h"
#include "io/shapefile/shapefile.h"

namespace {

void PutBe32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

}  // namespace

// The bytes after the first three are a .shp's records and a .dbf, cut where
// the second and third bytes say; the .shp gets a well-formed header (its
// file code, its length and the shape type the first byte picks), so that
// the fuzzer spends its time in the records rather than finding the code.
// Any bytes are a consistent table or an InputError naming the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::size_t cut = std::min<std::size_t>(rest.size(), data[1] << 8 | data[2]);
  static constexpr std::int32_t kTypes[] = {3, 13, 23, 5, 1, 8, 0, 31};
  std::string shp(100, '\0');
  PutBe32(shp, 0, 9994);
  shp.append(rest.substr(0, cut));
  PutBe32(shp, 24, static_cast<std::uint32_t>(shp.size() / 2));
  PutBe32(shp, 28, 0xE8030000u);  // version 1000, little-endian
  const std::int32_t type = kTypes[data[0] % 8];
  for (std::size_t i = 0; i < 4; ++i) shp[32 + i] = static_cast<char>(type >> (8 * i));
  const std::string_view dbf = rest.substr(cut);
  static constexpr std::string_view kCodePages[] = {"", "UTF-8", "ISO-8859-1", "1252", "KOI8-R"};
  const io::shapefile::ShapefileFiles files{shp, (data[0] & 8) != 0 ? dbf : std::string_view(),
                                            kCodePages[(data[0] >> 4) % 5], ""};
  for (const bool strict : {false, true}) {
    try {
      fuzz::CheckTable(io::shapefile::ReadShapefile(files, "input.shp", {strict}).table);
    } catch (const io::InputError& error) {
      const std::string_view what = error.what();
      if (what.rfind("input", 0) != 0 || what.size() > 400) std::abort();
    }
  }
  return 0;
}
