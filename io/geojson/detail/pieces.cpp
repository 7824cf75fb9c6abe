// GeoJSON read on every core. A FeatureCollection is cut at commas that come
// before a Feature, each piece read as the array of its Features, and the
// rest of the document (the collection without its features) read on its
// own; a GeoJSON sequence is cut after a record separator or a line break
// that starts a record, each piece read as the collection of its features.
// The pieces are joined in order. A cut in the wrong place (inside a string,
// or inside a feature) makes a piece invalid JSON: a piece is read from the
// state of the document at its start, which the piece before it, read
// through, proves. On any error the document is read whole, so results and
// messages never depend on where the text was cut.
#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/parallel.h"
#include "io/geojson/detail/readers.h"
#include "io/geojson/geojson.h"
#include "io/pieces/pieces.h"
#include "io/scan/places.h"
#include "io/table/read_result.h"

namespace io::geojson::detail {
namespace {

// Below this a sequence is one piece: starting threads would cost more.
constexpr std::size_t kSmallestPiece = std::size_t{1} << 20;

// On one thread a large text is still read in pieces of this size, one after
// the other: a whole document's parse holds its whole tree and every value
// at once, which takes half as much time again and half as much memory again
// as reading it piece by piece.
constexpr std::size_t kOneThreadPiece = std::size_t{16} << 20;

// The pieces wanted of a text: a few a thread, so that one slow piece does
// not hold up the rest, and none smaller than kSmallestPiece; on one thread,
// pieces of kOneThreadPiece. Tests force `pieceBytes`.
std::size_t PiecesOf(std::size_t size, std::size_t pieceBytes, std::size_t threads) {
  if (pieceBytes == 0) {
    pieceBytes = threads <= 1
                     ? kOneThreadPiece
                     : std::max(kSmallestPiece, size / (geometry::kSharesPerThread * threads) + 1);
  }
  return std::max<std::size_t>(1, size / pieceBytes);
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t SkipBlanks(std::string_view text, std::size_t at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  return at;
}

// Whether `token` comes at `at`, after blanks; then `at` is past it.
bool Next(std::string_view text, std::size_t& at, std::string_view token) {
  at = SkipBlanks(text, at);
  if (text.substr(at, token.size()) != token) return false;
  at += token.size();
  return true;
}

// Whether the comma at `comma` is followed by a Feature, as writers start
// one: {"type": "Feature".
bool BeforeAFeature(std::string_view text, std::size_t comma) {
  std::size_t at = comma + 1;
  return Next(text, at, "{") && Next(text, at, "\"type\"") && Next(text, at, ":") &&
         Next(text, at, "\"Feature\"");
}

// The offset of the '[' that opens the root object's "features", strings and
// nesting followed from the start of the text, or npos.
std::size_t FeaturesStart(std::string_view text) {
  std::size_t depth = 0;
  std::string_view lastString;
  bool afterFeaturesKey = false;
  const std::size_t first = SkipBlanks(text, 0);
  if (first == text.size() || text[first] != '{') return std::string_view::npos;
  for (std::size_t at = first; at < text.size(); ++at) {
    const char c = text[at];
    if (IsBlank(c)) continue;
    const bool wasAfterKey = afterFeaturesKey;
    afterFeaturesKey = false;
    if (c == '"') {
      std::size_t end = at + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      if (end >= text.size()) return std::string_view::npos;
      lastString = text.substr(at + 1, end - at - 1);
      at = end;
    } else if (c == ':') {
      afterFeaturesKey = depth == 1 && lastString == "features";
    } else if (c == '{' || c == '[') {
      if (wasAfterKey && c == '[') return at;
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth-- <= 1) return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

// The offset of the ']' that closes "features" when nothing but the end of
// the root object follows it, or npos.
std::size_t FeaturesEnd(std::string_view text) {
  std::size_t at = text.size();
  const auto previous = [&](char wanted) {
    while (at > 0 && IsBlank(text[at - 1])) --at;
    if (at == 0 || text[at - 1] != wanted) return false;
    --at;
    return true;
  };
  return previous('}') && previous(']') ? at : std::string_view::npos;
}

bool StartsARecord(std::string_view text, std::size_t at) {
  return text[at] == '\x1e' || (text[at] == '\n' && at + 1 < text.size() &&
                                (text[at + 1] == '{' || text[at + 1] == '\x1e'));
}

// Where the pieces start: 0, then after the first record start at or past
// each share of the text.
std::vector<std::size_t> RecordStarts(std::string_view text, std::size_t pieces) {
  std::vector<std::size_t> starts{0};
  for (std::size_t k = 1; k < pieces; ++k) {
    std::size_t at = std::max(text.size() / pieces * k, starts.back());
    while (at < text.size() && !StartsARecord(text, at)) ++at;
    if (at >= text.size()) break;
    if (at + 1 > starts.back()) starts.push_back(at + 1);
  }
  return starts;
}

// Runs read(reader, part) for every part in [0, count) on up to `threads`
// threads, each with a reader of its own for all the parts it takes; false
// once a part is not read, and the parts after it are not begun.
template <typename Read>
bool ReadEachPart(std::size_t count, std::size_t threads, const Read& read) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> unread{false};
  const std::size_t workers = std::min(count, threads);
  geometry::ForEachTask(workers, workers, [&](std::size_t) {
    GeoJsonPartReader reader;
    while (!unread.load(std::memory_order_relaxed)) {
      const std::size_t part = next.fetch_add(1, std::memory_order_relaxed);
      if (part >= count) break;
      if (!read(reader, part)) unread = true;
    }
  });
  return !unread;
}

}  // namespace

bool ReadGeoJsonCollectionInPieces(std::string_view text, const ReadOptions& options,
                                   std::size_t pieceBytes, ReadResult& result) {
  text = scan::WithoutByteOrderMark(text);
  const std::size_t threads = geometry::AvailableThreads();
  const std::size_t wanted = PiecesOf(text.size(), pieceBytes, threads);
  // Every byte but the cutting commas is in a piece, each read as a whole
  // document is (a NUL byte among them, for one, leaves it unread).
  if (wanted < 2 || !HasFastGeoJsonReader()) return false;
  const std::size_t start = FeaturesStart(text);
  const std::size_t end = start == std::string_view::npos ? start : FeaturesEnd(text);
  if (end == std::string_view::npos || end <= start) return false;
  // Pieces run from after the '[' or a cutting comma to the next comma or
  // the ']'.
  std::vector<std::size_t> cuts{start};
  const std::size_t length = end - start;
  for (std::size_t k = 1; k < wanted; ++k) {
    std::size_t at = std::max(start + length / wanted * k, cuts.back() + 1);
    while (at < end) {
      const std::size_t comma = text.find(',', at);
      if (comma >= end) {
        at = end;
        break;
      }
      if (BeforeAFeature(text, comma)) {
        at = comma;
        break;
      }
      at = comma + 1;
    }
    if (at >= end) break;
    cuts.push_back(at);
  }
  if (cuts.size() < 2) return false;
  cuts.push_back(end);
  // Part 0 is the collection without its features: its type, its CRS, that
  // no key repeats, and that nothing but the features was cut out.
  std::vector<GeoJsonPart> parts(cuts.size());
  const bool read =
      ReadEachPart(parts.size(), threads, [&](GeoJsonPartReader& reader, std::size_t i) {
        if (i == 0) {
          return reader.read({text.substr(0, start + 1), text.substr(end)}, options, parts[0]) &&
                 parts[0].features == 0;
        }
        return reader.read({"[", text.substr(cuts[i - 1] + 1, cuts[i] - cuts[i - 1] - 1), "]"},
                           options, parts[i], GeoJsonText::kFeatures);
      });
  if (!read) return false;
  result = JoinGeoJsonParts(parts);
  return true;
}

namespace {

constexpr std::string_view kCollectionStart = R"({"type":"FeatureCollection","features":[)";
constexpr std::string_view kCollectionEnd = "]}";

// Calls emit(c, from) for each byte of the collection of the sequence
// `text`: `from` is the offset in `text` of a byte taken from it, npos for
// one the collection adds; stops once emit returns false.
template <typename Emit>
void EmitCollectionOfSequence(std::string_view text, Emit&& emit) {
  constexpr std::size_t kAdded = std::string_view::npos;
  for (const char c : kCollectionStart) {
    if (!emit(c, kAdded)) return;
  }
  std::size_t depth = 0;
  bool inString = false, escaped = false, valueEnded = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (depth == 0 && valueEnded && !emit(',', kAdded)) return;
      ++depth;
    } else if ((c == '}' || c == ']') && depth > 0) {
      valueEnded = --depth == 0;
    }
    if (!emit(c == '\x1e' && !inString ? ' ' : c, at)) return;
  }
  for (const char c : kCollectionEnd) {
    if (!emit(c, kAdded)) return;
  }
}

}  // namespace

std::string CollectionOfSequence(std::string_view text) {
  std::string json;
  json.reserve(kCollectionStart.size() + text.size() + text.size() / 64 + kCollectionEnd.size());
  EmitCollectionOfSequence(text, [&](char c, std::size_t) {
    json.push_back(c);
    return true;
  });
  return json;
}

std::size_t SequenceOffsetOf(std::string_view text, std::size_t offset) {
  std::size_t emitted = 0, found = text.size();
  EmitCollectionOfSequence(text, [&](char, std::size_t from) {
    if (from != std::string_view::npos && emitted >= offset) {
      found = from;
      return false;
    }
    ++emitted;
    return true;
  });
  return found;
}

ReadResult ReadGeoJsonSequence(std::string_view text, const std::string& name,
                               const ReadOptions& options, std::size_t pieceBytes) {
  text = scan::WithoutByteOrderMark(text);
  const std::size_t threads = geometry::AvailableThreads();
  const std::size_t wanted = PiecesOf(text.size(), pieceBytes, threads);
  if (wanted > 1 && HasFastGeoJsonReader()) {
    const std::vector<std::size_t> starts = RecordStarts(text, wanted);
    std::vector<GeoJsonPart> parts(starts.size());
    const bool read =
        ReadEachPart(parts.size(), threads, [&](GeoJsonPartReader& reader, std::size_t i) {
          const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
          return reader.read({CollectionOfSequence(text.substr(starts[i], end - starts[i]))},
                             options, parts[i]);
        });
    if (read) return JoinGeoJsonParts(parts);
  }
  // Read whole, where a message gives the place in the sequence.
  const JsonSource source{text, [&](std::size_t offset) { return SequenceOffsetOf(text, offset); },
                          2};
  return ReadGeoJsonDocument(CollectionOfSequence(text), name, options, true, &source);
}

}  // namespace io::geojson::detail
