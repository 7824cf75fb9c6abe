/*
 * Checks the text NumberText gives for floats, doubles and integers, and the rounding of floats by
 * RoundToDecimals. Tables hold the edges of the number ranges, zeros, infinities and NaN, and a
 * seeded loop reads random floats back through std::from_chars to compare their bits.
 */
#include "geometry/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "geometry/rounding.h"

namespace {

using geometry::NumberText;
using geometry::RoundToDecimals;

struct FloatCase {
  const char* name;
  float value;
  const char* text;
};

TEST(NumberText, FloatsAreShortestWithFixedAndScientificRanges) {
  // Fixed notation runs from 1e-4 up to, but not including, 1e16. The float nearest 1e-4 is
  // slightly less than it, about 9.9999997e-05, and so already prints in scientific form.
  const FloatCase cases[] = {
      {"whole", 40.0f, "40"},
      {"large whole", 100000.0f, "100000"},
      {"fraction", 0.1f, "0.1"},
      {"negative", -2.5f, "-2.5"},
      {"smallest fixed", 0.0001220703125f, "0.00012207031"},
      {"just under 1e-4", 1e-4f, "1e-04"},
      {"tiny", 1e-5f, "1e-05"},
      {"largest", std::numeric_limits<float>::max(), "3.4028235e+38"},
      {"1e16", 1e16f, "1e+16"},
      {"under 1e16", 8388608.0f * 1024.0f * 1024.0f, "8796093022208"},
      {"negative zero", -0.0f, "0"},
      {"zero", 0.0f, "0"},
      {"infinity", std::numeric_limits<float>::infinity(), "inf"},
      {"minus infinity", -std::numeric_limits<float>::infinity(), "-inf"},
      {"nan", std::numeric_limits<float>::quiet_NaN(), "nan"},
      {"negative nan", -std::numeric_limits<float>::quiet_NaN(), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberText(c.value), c.text) << c.name;
}

TEST(NumberText, DoublesAndIntegers) {
  EXPECT_EQ(NumberText(0.3), "0.3");
  EXPECT_EQ(NumberText(123.45), "123.45");
  EXPECT_EQ(NumberText(1e16), "1e+16");
  // The largest double below 1e16, as doubles are 2 apart there.
  EXPECT_EQ(NumberText(9999999999999998.0), "9999999999999998");
  EXPECT_EQ(NumberText(-0.0), "0");
  EXPECT_EQ(NumberText(std::int64_t{-32768}), "-32768");
  EXPECT_EQ(NumberText(std::int64_t{8}), "8");
}

// Every float reads back bit for bit and never carries a comma or a blank.
TEST(NumberText, RandomFloatsReadBackExactly) {
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    const float value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    // Zeros are left out because -0.0 prints as 0 and loses its sign bit, and a NaN's text does
    // not keep its bits.
    if (!std::isfinite(value) || value == 0) continue;
    const std::string text = NumberText(value);
    ASSERT_EQ(text.find_first_of(", "), std::string::npos) << text;
    // If parsing fails, back stays 0 and the comparison fails, since value is not 0.
    float back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(value)) << text;
  }
}

struct RoundCase {
  const char* name;
  float value;
  double rounded;
};

TEST(RoundToDecimals, TwoDecimalsTiesToEvenAndNoNegativeZero) {
  // Only values that binary holds exactly can be ties: 0.125 is 12.5 hundredths and goes to 12,
  // 0.375 is 37.5 and goes to 38.
  const RoundCase cases[] = {
      {"tie down to even", 0.125f, 0.12},
      {"tie up to even", 0.375f, 0.38},
      {"negative tie", -0.625f, -0.62},
      {"just below a tie", 1.005f, 1.0},  // the float is 1.00499999523
      {"small positive", 0.004f, 0.0},
      {"whole", 93.0f, 93.0},
      {"large", 3e9f, 3e9},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundToDecimals(c.value), c.rounded) << c.name;
  for (const float tiny : {-0.001f, -0.0f, -0.004999f}) {
    const double rounded = RoundToDecimals(tiny);
    EXPECT_EQ(rounded, 0.0) << tiny;
    // Needed beside the comparison above, which -0.0 would pass.
    EXPECT_FALSE(std::signbit(rounded)) << tiny;
  }
  EXPECT_TRUE(std::isnan(RoundToDecimals(std::numeric_limits<float>::quiet_NaN())));
  EXPECT_EQ(RoundToDecimals(-std::numeric_limits<float>::infinity()),
            -std::numeric_limits<double>::infinity());
}

}  // namespace
