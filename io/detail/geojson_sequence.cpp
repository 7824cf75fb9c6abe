// A GeoJSON sequence read on every core: the text is cut after a record
// separator or a line break that starts a record, each piece read as the
// collection of its features, and the pieces joined in order. A cut inside a
// record (a feature written over several lines) makes a piece unreadable;
// then, and on any error, the whole sequence is read as one collection, so
// that results and messages never depend on where the text was cut.
#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/detail/parallel.h"
#include "io/detail/geojson.h"
#include "io/readers.h"

namespace io::detail {
namespace {

// Below this a sequence is one piece: starting threads would cost more.
constexpr std::size_t kSmallestPiece = std::size_t{1} << 20;

bool StartsARecord(std::string_view text, std::size_t at) {
  return text[at] == '\x1e' || (text[at] == '\n' && at + 1 < text.size() &&
                                (text[at + 1] == '{' || text[at + 1] == '\x1e'));
}

// Where the pieces start: 0, then after the first record start at or past
// each share of the text.
std::vector<std::size_t> PieceStarts(std::string_view text, std::size_t pieces) {
  std::vector<std::size_t> starts{0};
  for (std::size_t k = 1; k < pieces; ++k) {
    std::size_t at = std::max(text.size() / pieces * k, starts.back());
    while (at < text.size() && !StartsARecord(text, at)) ++at;
    if (at >= text.size()) break;
    if (at + 1 > starts.back()) starts.push_back(at + 1);
  }
  return starts;
}

}  // namespace

std::string CollectionOfSequence(std::string_view text) {
  std::string json = R"({"type":"FeatureCollection","features":[)";
  json.reserve(json.size() + text.size() + text.size() / 64 + 4);
  std::size_t depth = 0;
  bool inString = false, escaped = false, valueEnded = false;
  for (const char c : text) {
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
      if (depth == 0 && valueEnded) json.push_back(',');
      ++depth;
    } else if ((c == '}' || c == ']') && depth > 0) {
      valueEnded = --depth == 0;
    }
    json.push_back(c == '\x1e' ? ' ' : c);
  }
  return json + "]}";
}

ReadResult ReadGeoJsonSequence(std::string_view text, const std::string& name,
                               const ReadOptions& options, std::size_t pieceBytes) {
  const std::size_t threads = geometry::detail::AvailableThreads();
  if (pieceBytes == 0) {
    // A few pieces a thread, so that one slow piece does not hold up the rest.
    pieceBytes = std::max(kSmallestPiece, text.size() / (4 * threads) + 1);
  }
  const std::size_t wanted = std::max<std::size_t>(1, text.size() / pieceBytes);
  if (wanted > 1) {
    const std::vector<std::size_t> starts = PieceStarts(text, wanted);
    std::vector<GeoJsonPart> parts(starts.size());
    std::atomic<bool> unread{false};
    geometry::detail::ForEachTask(parts.size(), threads, [&](std::size_t i) {
      if (unread.load(std::memory_order_relaxed)) return;
      const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
      const std::string piece = CollectionOfSequence(text.substr(starts[i], end - starts[i]));
      if (!ReadGeoJsonPart(piece, options, parts[i])) unread = true;
    });
    if (!unread) return JoinGeoJsonParts(parts);
  }
  return ReadGeoJsonSegments(CollectionOfSequence(text), name, options);
}

}  // namespace io::detail
