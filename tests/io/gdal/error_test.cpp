// GDAL's message texts made safe to print.
#include "io/gdal/error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row of the table below: a message and the exact text GdalMessage must give for it. The name
// only labels a failure.
struct MessageCase {
  const char* name;
  std::string message;  // as GDAL gives it
  std::string printed;
};

TEST(GdalMessage, IsEscapedCappedAndFreeOfGdalsInnards) {
  // Both capped rows keep up to 150 bytes from each end around " ... ". In the long text that is
  // 13 + 137 at the head and 125 + 25 at the tail. In the last row byte 150 is the first half of a
  // two-byte character, so the head stops at 149.
  const MessageCase cases[] = {
      {"plain text stays", "Unable to read geometry", "Unable to read geometry"},
      {"a source place goes", "Unsupported entity at ogrdxflayer.cpp, 3367", "Unsupported entity"},
      {"a source place in parentheses goes", "Bad value (ogrfeature.cpp:1204) in field",
       "Bad value in field"},
      {"the tool's memory file is the input", "/vsimem/polyjoin-input-3.dxf: not recognized",
       "the input: not recognized"},
      {"line breaks and escapes are \\xNN", "name\r\n\x1b[31mforged",
       "name\\x0d\\x0a\\x1b[31mforged"},
      {"a backslash too, so that \\xNN is never ambiguous", "a\\b", "a\\x5cb"},
      {"a long text keeps its head and its reason",
       "CREATE TABLE " + std::string(1000, 'a') + " failed: too many columns",
       "CREATE TABLE " + std::string(137, 'a') + " ... " + std::string(125, 'a') +
           " failed: too many columns"},
      {"valid UTF-8 is text, other bytes \\xNN",
       "layer Stra\xc3\x9f"
       "e, byte \xff, C1 \xc2\x85",
       "layer Stra\xc3\x9f"
       "e, byte \\xff, C1 \\xc2\\x85"},
      {"a cut never splits a character", std::string(149, 'a') + "\xc3\x9f" + std::string(400, 'b'),
       std::string(149, 'a') + " ... " + std::string(150, 'b')},
  };
  for (const MessageCase& c : cases) {
    // EXPECT rather than ASSERT, so a failing row does not hide those after it.
    EXPECT_EQ(io::detail::GdalMessage(c.message), c.printed) << c.name;
  }
}

}  // namespace
