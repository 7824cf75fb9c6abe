#include "io/gdal/error.h"

#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <new>

#include "io/scan/places.h"

namespace io {
namespace detail {
namespace {

constexpr std::size_t kMostMessageBytes = 300;  // about: a head and a tail of half each

// The warnings printed so far, with how often each came, and how many
// captures are open; for the whole program, as GDAL's warnings are.
struct Warnings {
  // Guards every field below.
  std::mutex mutex;
  std::map<std::string, std::size_t> counts;  // by kind: the text, numbers as '#'
  std::map<std::string, std::string> first;   // the first text of each kind
  // The kinds as they first came, since the maps sort by text.
  std::vector<std::string> order;
  int captures = 0;
};

Warnings& warnings() {
  static Warnings all;
  return all;
}

// Null until a sink is set, and until then Warn drops its text.
std::atomic<GdalWarningSink> warningSink{nullptr};

// "file.cpp, 123" or "file.c:123" at `at`: its length, else 0.
std::size_t sourcePlaceAt(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() &&
         (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) {
    ++end;
  }
  if (end == at) return 0;
  for (const std::string_view extension : {".cpp", ".c", ".h"}) {
    if (text.substr(end, extension.size()) != extension) continue;
    std::size_t after = end + extension.size();
    if (after < text.size() && (text[after] == ',' || text[after] == ':')) ++after;
    while (after < text.size() && text[after] == ' ') ++after;
    const std::size_t digits = after;
    while (after < text.size() && std::isdigit(static_cast<unsigned char>(text[after]))) ++after;
    // A line number is required: "file.cpp, 123" gives 13, while "notes.c is missing" gives 0 and
    // stays in the message.
    if (after > digits) return after - at;
  }
  return 0;
}

}  // namespace

std::string GdalMessage(std::string_view message) {
  std::string text;
  for (std::size_t at = 0; at < message.size();) {
    if (message.substr(at, 8) == "/vsimem/") {
      // The tool's own memory file for standard input or a binary DXF.
      std::size_t end = at;
      while (end < message.size() && message[end] != ' ' && message[end] != '\'' &&
             message[end] != '"' && message[end] != ',' && message[end] != ':') {
        ++end;
      }
      text += "the input";
      at = end;
      continue;
    }
    const bool wordStart = at == 0 || !std::isalnum(static_cast<unsigned char>(message[at - 1]));
    if (const std::size_t place = wordStart ? sourcePlaceAt(message, at) : 0) {
      if (text.size() >= 3 && text.compare(text.size() - 3, 3, "at ") == 0)
        text.resize(text.size() - 3);
      while (!text.empty() && (text.back() == ' ' || text.back() == '(')) text.pop_back();
      at += place;
      if (at < message.size() && message[at] == ')') ++at;
      continue;
    }
    if (const std::size_t length = scan::PrintableUtf8At(message, at)) {
      text.append(message, at, length);
      at += length;
      continue;
    }
    const auto byte = static_cast<unsigned char>(message[at++]);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text.push_back(static_cast<char>(byte));
    } else {
      constexpr char kHex[] = "0123456789abcdef";
      text += "\\x";
      text.push_back(kHex[byte >> 4]);
      text.push_back(kHex[byte & 15]);
    }
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.size() <= kMostMessageBytes) return text;
  // GDAL puts what it did first and why it failed last (a statement of
  // thousands of columns, then "too many columns"): both ends are kept.
  const auto boundary = [&](std::size_t at) {
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
      --at;
    }
    return at;
  };
  const std::size_t headEnd = boundary(kMostMessageBytes / 2);
  const std::size_t tailStart = boundary(text.size() - kMostMessageBytes / 2);
  return text.substr(0, headEnd) + " ... " + text.substr(tailStart);
}

CapturedGdalErrors::CapturedGdalErrors() {
  {
    const std::lock_guard lock(warnings().mutex);
    ++warnings().captures;
  }
  // GDAL keeps `this` until the destructor pops the handler, so the object must stay at its
  // address. Handlers form a stack per thread: captures must close in reverse order, on the thread
  // that opened them.
  CPLPushErrorHandlerEx(&CapturedGdalErrors::handle, this);
}

CapturedGdalErrors::~CapturedGdalErrors() {
  CPLPopErrorHandler();
  Warnings& all = warnings();
  const std::lock_guard lock(all.mutex);
  // Other captures may still add to the counts, so the totals wait for the last one.
  if (--all.captures > 0) return;
  for (const std::string& kind : all.order) {
    const std::size_t count = all.counts[kind];
    if (count > 1) {
      // The sink runs with the mutex held, here and in handle(), so it must not open or close a
      // capture: that would lock the mutex twice.
      Warn(std::to_string(count) + " times in all, with other numbers: " + all.first[kind]);
    }
  }
  all.first.clear();
  all.counts.clear();
  all.order.clear();
}

void CPL_STDCALL CapturedGdalErrors::handle(CPLErr level, CPLErrorNum number, const char* message) {
  auto& self = *static_cast<CapturedGdalErrors*>(CPLGetErrorHandlerUserData());
  if (level == CE_Failure || level == CE_Fatal) {
    ++self.failures_;
    if (number == CPLE_OutOfMemory) self.outOfMemory_ = true;
    self.starts_.push_back(self.messages_.size());
    self.messages_ += message;
    self.messages_ += '\n';
  } else if (level == CE_Warning) {
    const std::string text = GdalMessage(message);
    // Warnings that differ in their numbers alone (a feature's, a value's)
    // are one kind, printed once.
    std::string kind;
    for (const char c : text) {
      const bool digit = c >= '0' && c <= '9';
      if (!digit) {
        kind.push_back(c);
      } else if (kind.empty() || kind.back() != '#') {
        kind.push_back('#');
      }
    }
    Warnings& all = warnings();
    const std::lock_guard lock(all.mutex);
    if (all.counts[kind]++ == 0) {
      all.order.push_back(kind);
      all.first[kind] = text;
      Warn(text);
    }
  }
}

std::string CapturedGdalErrors::messagesSince(std::size_t from,
                                              const std::string& otherwise) const {
  // Thrown here, outside GDAL's C frames, for the tool's own out-of-memory exit.
  if (outOfMemory_) throw std::bad_alloc();
  // `from` counts failures, not bytes: the number already seen when the caller began its step.
  if (from >= starts_.size()) return otherwise;
  std::string text;
  for (std::size_t i = from; i < starts_.size(); ++i) {
    const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : messages_.size();
    if (!text.empty()) text += "; ";
    text += GdalMessage(std::string_view(messages_).substr(starts_[i], end - starts_[i] - 1));
  }
  return text;
}

void Warn(const std::string& text) {
  // Loaded once, so that the pointer tested is the one called even if another thread changes the
  // sink in between.
  if (const GdalWarningSink sink = warningSink.load()) sink(text);
}

}  // namespace detail

void SetGdalWarningSink(GdalWarningSink sink) {
  // Takes effect for captures already open; null silences the warnings.
  detail::warningSink.store(sink);
}

}  // namespace io
