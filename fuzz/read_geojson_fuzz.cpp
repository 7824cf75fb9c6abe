#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>

#include "fuzz/reader_fuzz.h"
#include "io/geojson/detail/readers.h"

namespace {

bool SameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

template <typename T, typename Same>
bool SameAll(const std::vector<T>& a, const std::vector<T>& b, const Same& same) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}

bool SameValue(const io::FieldValue& a, const io::FieldValue& b) {
  if (a.index() != b.index()) return false;
  if (const auto* d = std::get_if<double>(&a)) return SameBits(*d, std::get<double>(b));
  return a == b;
}

// The same table to the last bit: -0 and NaN count.
bool Same(const io::ReadResult& a, const io::ReadResult& b) {
  const io::SegmentTable &x = a.table, &y = b.table;
  const auto sameSegment = [](const geometry::Segment& s, const geometry::Segment& t) {
    for (int i = 0; i < 2; ++i) {
      if (!SameBits(s.pts[i].x, t.pts[i].x) || !SameBits(s.pts[i].y, t.pts[i].y)) return false;
    }
    return true;
  };
  const auto sameField = [](const io::Field& f, const io::Field& g) {
    return f.name == g.name && f.type == g.type && f.subtype == g.subtype && f.width == g.width &&
           f.precision == g.precision;
  };
  const auto sameRow = [](const io::ValueRow& r, const io::ValueRow& s) {
    std::vector<std::pair<std::size_t, const io::FieldValue*>> a, b;
    r.forEach([&](std::size_t field, const io::FieldValue& v) {
      if (v.index() != 0) a.emplace_back(field, &v);
    });
    s.forEach([&](std::size_t field, const io::FieldValue& v) {
      if (v.index() != 0) b.emplace_back(field, &v);
    });
    return SameAll(a, b, [](const auto& p, const auto& q) {
      return p.first == q.first && SameValue(*p.second, *q.second);
    });
  };
  return SameAll(x.segments, y.segments, sameSegment) && x.hasZ == y.hasZ && x.hasM == y.hasM &&
         SameAll(x.z, y.z, SameBits) && SameAll(x.m, y.m, SameBits) && x.feature == y.feature &&
         SameAll(x.fields, y.fields, sameField) && x.featureIds == y.featureIds &&
         SameAll(x.values, y.values, sameRow) && x.crsWkt == y.crsWkt && x.crsCode == y.crsCode &&
         x.layer == y.layer && a.skipped.counts == b.skipped.counts && a.warnings == b.warnings;
}

// Both reads give the same table, or both fail with the same message.
template <typename Read, typename Expected>
void CheckSame(const Read& read, const Expected& expectedRead) {
  io::ReadResult got, expected;
  std::string gotError, expectedError;
  bool gotFailed = false, expectedFailed = false;
  try {
    got = read();
  } catch (const io::InputError& error) {
    gotFailed = true;
    gotError = error.what();
  }
  try {
    expected = expectedRead();
  } catch (const io::InputError& error) {
    expectedFailed = true;
    expectedError = error.what();
  }
  if (gotFailed != expectedFailed || gotError != expectedError) std::abort();
  if (!gotFailed && !Same(got, expected)) std::abort();
}

// The document parsed by simdjson against nlohmann's parser (the WebAssembly
// build's), the collection cut in pieces of a few bytes against it whole, and
// the sequence in pieces against the sequence whole.
void CheckAgainstWhole(std::string_view text) {
  for (const bool strict : {false, true}) {
    const io::ReadOptions options{strict};
    const auto whole = [&] {
      return io::geojson::detail::ReadGeoJsonDocument(text, "input", options, false);
    };
    CheckSame([&] { return io::geojson::ReadGeoJsonSegments(text, "input", options); }, whole);
    CheckSame(
        [&] {
          io::ReadResult result;
          if (!io::geojson::detail::ReadGeoJsonCollectionInPieces(text, options, 16, result)) {
            result = whole();
          }
          return result;
        },
        whole);
    // A sequence's messages name its own lines and columns, which its
    // collection's do not: pieces are checked against the sequence whole.
    CheckSame([&] { return io::geojson::detail::ReadGeoJsonSequence(text, "input", options, 16); },
              [&] {
                return io::geojson::detail::ReadGeoJsonSequence(text, "input", options,
                                                                text.size() + 1);
              });
    // And a sequence that reads is the table of its collection.
    try {
      const io::ReadResult sequence =
          io::geojson::detail::ReadGeoJsonSequence(text, "input", options, 16);
      const io::ReadResult collection = io::geojson::detail::ReadGeoJsonDocument(
          io::geojson::detail::CollectionOfSequence(text), "input", options, false);
      if (!Same(sequence, collection)) std::abort();
    } catch (const io::InputError&) {
    }
  }
}

}  // namespace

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

// Two threads for the pieces: enough for them to run at once, few enough
// that starting threads for every input does not slow the fuzzing down.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("POLYJOIN_THREADS", "2", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::CheckReader(io::Format::kGeoJson, data, size);
  CheckAgainstWhole(std::string_view(reinterpret_cast<const char*>(data), size));
  if (size > 0 && data[0] >= 224) {
    const std::string nested = NestedDocument(data, size);
    fuzz::CheckReader(io::Format::kGeoJson, nested);
    CheckAgainstWhole(nested);
  }
  return 0;
}
