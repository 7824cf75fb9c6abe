// A position in input text that knows its line and column, for messages.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

#include "cli/numbers.h"
#include "cli/readers.h"

namespace cli::detail {

class TextCursor {
 public:
  TextCursor(std::string_view text, const std::string& name) : text_(text), name_(&name) {}

  bool atEnd() const { return at_ == text_.size(); }
  char peek() const { return atEnd() ? '\0' : text_[at_]; }
  std::size_t offset() const { return at_; }
  std::string_view rest() const { return text_.substr(at_); }

  void advance(std::size_t count = 1) {
    for (std::size_t i = 0; i < count && !atEnd(); ++i) {
      if (text_[at_] == '\n') {
        ++line_;
        column_ = 1;
      } else {
        ++column_;
      }
      ++at_;
    }
  }

  void skipSpaces() {
    while (!atEnd() && std::isspace(static_cast<unsigned char>(peek()))) advance();
  }

  // An error at the current position.
  [[noreturn]] void fail(const std::string& message) const {
    throw InputError(*name_ + ":" + std::to_string(line_) + ":" + std::to_string(column_) + ": " +
                     message);
  }

  // Reads a number as a double stored into a float; it must be finite.
  float readCoordinate() {
    double value = 0;
    const std::size_t length = ParseNumberPrefix(rest(), value);
    if (length == 0) fail("expected a number, found " + describeToken());
    if (!IsFiniteCoordinate(value)) {
      fail("coordinate " + std::string(rest().substr(0, length)) +
           " is not a finite 32-bit number");
    }
    advance(length);
    return static_cast<float>(value);
  }

  // The token at the current position, quoted, for a message.
  std::string describeToken() const {
    if (atEnd()) return "the end of the input";
    std::size_t end = at_;
    while (end < text_.size() && end - at_ < 20 &&
           !std::isspace(static_cast<unsigned char>(text_[end])) && text_[end] != ',' &&
           text_[end] != '(' && text_[end] != ')') {
      ++end;
    }
    if (end == at_) ++end;
    std::string token = "'";
    token.append(text_.substr(at_, end - at_));
    token.push_back('\'');
    return token;
  }

  std::size_t line() const { return line_; }

 private:
  std::string_view text_;
  const std::string* name_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 1;
};

}  // namespace cli::detail
