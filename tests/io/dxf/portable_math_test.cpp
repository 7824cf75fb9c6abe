// The DXF curves' own trigonometry against long double, and the DXF code's
// sources against the C library's trigonometry, which rounds differently from
// build to build.
#include "io/dxf/portable_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using io::dxf::Atan;
using io::dxf::Atan2;
using io::dxf::CosSinOfDegrees;
using io::dxf::CosSinOfRadians;
using io::dxf::Hypot;

// The L suffix matters: without it the constant would be rounded to a double before use, and the
// expected values would be no more exact than the results they judge.
constexpr long double kPi = 3.14159265358979323846264338327950288L;

// How far `got` is from `want`, in ulps of `want` rounded to a double.
double Ulps(double got, long double want) {
  // The ulp is the gap from the rounded value to the next double away from zero. For a wanted 0.5
  // that gap is 2^-53, so a result of 0.5 + 2^-53 counts as 1. The difference is taken in long
  // double, so that fractions of an ulp show.
  const double rounded = static_cast<double>(want);
  const double ulp = std::nextafter(std::abs(rounded), INFINITY) - std::abs(rounded);
  return static_cast<double>(std::abs((static_cast<long double>(got) - want) / ulp));
}

// cos and sin of `degrees` in long double, reduced to the nearest axis in
// degrees first (exact), as a long double angle in radians near a multiple
// of pi / 2 would not be.
void TrueCosSinOfDegrees(double degrees, long double& cosine, long double& sine) {
  // The fmod keeps the sign, leaving an angle between -360 and 360; the nearest axis is then -4 to
  // 4 and the rest at most 45 degrees either way. For 100 degrees the axis is 1 and the rest 10,
  // so the cosine is -sin(10) and the sine cos(10).
  const long double turn = std::fmod(static_cast<long double>(degrees), 360.0L);
  const long double axis = std::nearbyint(turn / 90);
  const long double rest = (turn - 90 * axis) * (kPi / 180);
  const long double c = std::cos(rest), s = std::sin(rest);
  // In C++ the remainder of a negative number is negative, so 4 is added and the remainder taken
  // again: axis -1, for -90 degrees, becomes 3.
  switch ((static_cast<long long>(axis) % 4 + 4) % 4) {
    case 0:
      cosine = c, sine = s;
      break;
    case 1:
      cosine = -s, sine = c;
      break;
    case 2:
      cosine = -c, sine = -s;
      break;
    default:
      cosine = s, sine = -c;
      break;
  }
}

struct AccuracyCase {
  const char* name;
  double ulps;                                             // the most allowed
  // Draws its argument from the generator, writes it through the reference and returns the error
  // in ulps, so that the loop can name the argument of the worst one.
  std::function<double(std::mt19937_64&, double&)> worst;  // one sample's error; its argument
};

TEST(PortableMath, WithinAnUlpOfLongDouble) {
  std::uniform_real_distribution<double> unit(-1, 1);
  const AccuracyCase cases[] = {
      {"cos of degrees, also near the axes", 1,
       [&](std::mt19937_64& random, double& x) {
         // Three full turns either way, so that the reduction to one turn is tested too.
         x = unit(random) * 1080;
         long double c, s;
         TrueCosSinOfDegrees(x, c, s);
         return Ulps(CosSinOfDegrees(x).cos, c);
       }},
      {"sin of degrees", 1,
       [&](std::mt19937_64& random, double& x) {
         // Short decimals, as drawings give them.
         x = std::round(unit(random) * 360000) / 1000;
         long double c, s;
         TrueCosSinOfDegrees(x, c, s);
         return Ulps(CosSinOfDegrees(x).sin, s);
       }},
      {"cos of radians", 1,
       [&](std::mt19937_64& random, double& x) {
         // Nearly two turns either way.
         x = unit(random) * 12;
         return Ulps(CosSinOfRadians(x).cos, std::cos(static_cast<long double>(x)));
       }},
      {"sin of radians", 1,
       [&](std::mt19937_64& random, double& x) {
         x = unit(random) * 12;
         return Ulps(CosSinOfRadians(x).sin, std::sin(static_cast<long double>(x)));
       }},
      {"atan over many magnitudes", 1,
       [&](std::mt19937_64& random, double& x) {
         // The exponent is cut to a whole number between -40 and 40, which spreads the arguments
         // from tiny to about 2^39 instead of crowding them below 1.
         x = std::ldexp(unit(random), static_cast<int>(unit(random) * 40));
         return Ulps(Atan(x), std::atan(static_cast<long double>(x)));
       }},
      {"atan2 in every quadrant", 2,
       [&](std::mt19937_64& random, double& x) {
         // Both signs of x and y turn up independently, which covers the four quadrants. Only x is
         // reported on failure.
         x = unit(random);
         const double y = unit(random);
         return Ulps(Atan2(y, x), std::atan2(static_cast<long double>(y), x));
       }},
      {"hypot", 1.5,
       [&](std::mt19937_64& random, double& x) {
         // Here x is mostly far larger than y, so the two squares differ greatly in size.
         x = unit(random) * 1e3;
         const double y = unit(random);
         return Ulps(Hypot(x, y), std::hypot(static_cast<long double>(x), y));
       }},
      {"hypot of three", 2,
       [&](std::mt19937_64& random, double& x) {
         x = unit(random);
         const double y = unit(random), z = unit(random);
         return Ulps(Hypot(x, y, z),
                     std::sqrt(static_cast<long double>(x) * x + static_cast<long double>(y) * y +
                               static_cast<long double>(z) * z));
       }},
  };
  for (const AccuracyCase& c : cases) {
    // Seeded afresh for each case, so adding or moving a case does not change the samples of the
    // others.
    std::mt19937_64 random(7);
    double worst = 0, at = 0;
    for (int i = 0; i < 200000; ++i) {
      double x = 0;
      const double error = c.worst(random, x);
      if (error > worst) worst = error, at = x;
    }
    EXPECT_LE(worst, c.ulps) << c.name << ", at " << at;
  }
}

TEST(PortableMath, ExactWhereTheTrueValueIsADouble) {
  struct Exact {
    const char* name;
    double got, want;
  };
  // The wanted multiples of pi are computed in long double and then rounded once, giving the
  // nearest double. The two extreme hypot cases have squares that no double can hold: (3e300)^2
  // overflows and (3e-320)^2 becomes 0, so a plain sqrt(x * x + y * y) would fail both.
  const Exact cases[] = {
      {"cos 0", CosSinOfDegrees(0).cos, 1},
      {"sin 90", CosSinOfDegrees(90).sin, 1},
      {"cos 90", CosSinOfDegrees(90).cos, 0},
      {"cos 180", CosSinOfDegrees(180).cos, -1},
      {"sin 180", CosSinOfDegrees(180).sin, 0},
      {"sin -90", CosSinOfDegrees(-90).sin, -1},
      {"sin 270", CosSinOfDegrees(270).sin, -1},
      {"cos 720", CosSinOfDegrees(720).cos, 1},
      // Where the C library, from a rounded angle in radians, gives
      // 0.49999999999999994.
      {"sin 30", CosSinOfDegrees(30).sin, 0.5},
      {"cos 60", CosSinOfDegrees(60).cos, 0.5},
      {"sin 150", CosSinOfDegrees(150).sin, 0.5},
      {"cos -240", CosSinOfDegrees(-240).cos, -0.5},
      {"atan 0", Atan(0), 0},
      {"atan of infinity", Atan(INFINITY), static_cast<double>(kPi / 2)},
      {"atan2 of +0 and -1", Atan2(0.0, -1), static_cast<double>(kPi)},
      {"atan2 of -0 and -1", Atan2(-0.0, -1), static_cast<double>(-kPi)},
      {"atan2 of -1 and 0", Atan2(-1, 0), static_cast<double>(-kPi / 2)},
      {"atan2 of 1 and -1", Atan2(1, -1), static_cast<double>(3 * kPi / 4)},
      {"hypot 3 4", Hypot(3, 4), 5},
      {"hypot 2 3 6", Hypot(2, 3, 6), 7},
      {"hypot past the doubles' squares", Hypot(3e300, 4e300), 5e300},
      {"hypot of subnormals", Hypot(3e-320, 4e-320), 5e-320},
  };
  for (const Exact& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // Compared by sign bit, because == holds -0 and 0 for equal and the table above could not tell
  // them apart.
  EXPECT_TRUE(std::signbit(Atan2(-0.0, 1))) << "atan2 of -0 and 1 is -0";
  // A NaN is unequal even to itself, so these cannot be rows of the table.
  EXPECT_TRUE(std::isnan(CosSinOfRadians(INFINITY).sin));
  EXPECT_TRUE(std::isnan(Atan(NAN)));
}

// The source folder, from where this file was compiled.
std::filesystem::path SourceRoot() {
  // From tests/io/dxf/ and the file's name, four steps up: dxf, io, tests, then the root. Moving
  // this file to another depth means changing the number of steps.
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
}

// Searches the text of the sources for a listed name followed by an opening bracket, with an
// optional f or l suffix, so sinf( and std::cos( are found. The names are in lower case and start
// at a word boundary, so Atan( and CosSinOfDegrees( do not match.
TEST(PortableMath, TheDxfCodeCallsNoCLibraryTrigonometry) {
  const std::filesystem::path io = SourceRoot() / "io";
  // An assertion, because the directory iterator below would throw on a folder that is not there.
  ASSERT_TRUE(std::filesystem::is_directory(io)) << io;
  // Calls of the functions whose rounding differs between C libraries; the
  // exact ones (sqrt, fmod, floor, ldexp, ...) are the same everywhere.
  const std::regex call(
      R"(\b(sin|cos|tan|asin|acos|atan|atan2|hypot|sincos|sinh|cosh|tanh|exp|expm1|log|log1p|)"
      R"(log2|log10|pow|cbrt)[fl]?\s*\()");
  std::size_t files = 0;
  bool sawCurves = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(io)) {
    const std::string path = entry.path().generic_string();
    const std::string relative = entry.path().lexically_relative(io).generic_string();
    // The path below io is what is searched for "dxf", so a file counts if either its folder or
    // its own name contains it.
    if (!entry.is_regular_file() || relative.find("dxf") == std::string::npos) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    // Comments may name the functions; only code must not call them.
    const std::string source = std::regex_replace(
        std::regex_replace(text.str(), std::regex(R"(/\*[^*]*\*+([^/*][^*]*\*+)*/)"), " "),
        std::regex("//[^\n]*"), " ");
    ++files;
    sawCurves = sawCurves || source.find("void AppendArc(") != std::string::npos;
    std::smatch found;
    // The match points into `source`, which therefore has to be a named string that lives until
    // the message is written.
    EXPECT_FALSE(std::regex_search(source, found, call))
        << path << " calls " << found.str() << ": use io/dxf/portable_math.h";
  }
  // A search that reads no files finds no calls either; this and the next check keep such a run
  // from passing.
  EXPECT_GE(files, 8u) << "the DXF sources were not found under " << io;
  EXPECT_TRUE(sawCurves) << "the curve code was not among the files read";
}

}  // namespace
