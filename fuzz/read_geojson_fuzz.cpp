#include <string>

#include "fuzz/reader_fuzz.h"

// Also wraps the bytes in a value nested deep, which random mutation alone
// never reaches: a first byte from 224 up picks the depth (around the
// reader's limit, or 5,000 or 100,000 levels), arrays or objects, and the
// place (a foreign member, a bbox or a property). The reader must refuse too
// deep a value with its place, not run off the stack. Only an eighth of the
// inputs, since a deep document costs ten ordinary runs.
std::string NestedDocument(const std::uint8_t* data, std::size_t size) {
  const std::size_t pick = data[0] - 224u;
  const std::size_t depth = pick < 30 ? 240 + pick * 2 : pick == 30 ? 5000 : 100000;
  const bool arrays = (data[0] & 1) != 0;
  const std::string open = arrays ? "[" : "{\"k\":";
  const char close = arrays ? ']' : '}';
  std::string value;
  value.reserve(depth * (open.size() + 1) + size);
  for (std::size_t i = 0; i < depth; ++i) value += open;
  value.append(reinterpret_cast<const char*>(data) + 1, size - 1);
  value.append(depth, close);
  // Each deep value comes before other members of its object: adding a
  // member may copy the ones before it.
  const std::string line = R"("type":"LineString","coordinates":[[0,0],[1,1]])";
  switch ((data[0] >> 1) % 3) {
    case 0:
      return "{\"x\":" + value + "," + line + "}";
    case 1:
      return R"({"type":"LineString","bbox":)" + value + R"(,"coordinates":[[0,0],[1,1]]})";
    default:
      return R"({"type":"Feature","properties":{"p":)" + value + R"(,"q":1},"geometry":{)" + line +
             "}}";
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::CheckReader(io::Format::kGeoJson, data, size);
  if (size > 0 && data[0] >= 224)
    fuzz::CheckReader(io::Format::kGeoJson, NestedDocument(data, size));
  return 0;
}
