// WKB built by hand for the codec's tests, byte by byte, so that a fault of
// the writer cannot hide one of the reader.
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace wkb_test {

class Bytes {
 public:
  // A geometry's header: byte order and the type word as given.
  Bytes& Header(bool little, std::uint32_t type) {
    little_ = little;
    text_.push_back(little ? 1 : 0);
    return Word(type);
  }
  Bytes& Word(std::uint32_t value) { return Put(value, 4); }
  Bytes& Numbers(std::initializer_list<double> values) {
    for (const double v : values) Put(std::bit_cast<std::uint64_t>(v), 8);
    return *this;
  }
  Bytes& Append(const std::string& other) {
    text_ += other;
    return *this;
  }
  const std::string& str() const { return text_; }

 private:
  Bytes& Put(std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
      const int shift = 8 * (little_ ? i : size - 1 - i);
      text_.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
    return *this;
  }

  bool little_ = true;
  std::string text_;
};

}  // namespace wkb_test
