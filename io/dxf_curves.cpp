#include "io/dxf_curves.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace cli::dxf {

std::size_t ChordsOf(double sweepDegrees) {
  // A sweep a hair over a multiple of 4 degrees (360.0000000001 after the
  // arithmetic of angles) gets no extra sliver of a chord.
  const double chords = std::ceil(sweepDegrees / kDegreesPerChord - 1e-9);
  // At least 1 even for a zero sweep, since callers divide by this count. A sweep of 10 degrees is
  // 2.5 chords and gets 3.
  return chords < 1 ? 1 : static_cast<std::size_t>(chords);
}

double SweepDegrees(double start, double end) {
  // fmod keeps the sign of its first argument: from 350 to 10 it gives -340, which becomes a sweep
  // of 20.
  double sweep = std::fmod(end - start, 360.0);
  if (sweep < 0) sweep += 360.0;
  constexpr double kFullTurn = 360.0 * (1 - 1e-9);
  // The first test is for a sweep below 3.6e-7 degrees, the second for one that close to 360. Both
  // become a full circle, so 0 is not returned.
  return sweep < 360.0 - kFullTurn || sweep > kFullTurn ? 360.0 : sweep;
}

void AppendArc(const Point3& center, double radius, double startDegrees, double sweepDegrees,
               std::vector<Point3>& out) {
  AppendEllipse(center, {radius, 0, 0}, {0, radius, 0}, startDegrees, sweepDegrees, out);
}

void AppendEllipse(const Point3& center, const Point3& major, const Point3& minor,
                   double startDegrees, double sweepDegrees, std::vector<Point3>& out) {
  const std::size_t chords = ChordsOf(sweepDegrees);
  // `out` may already hold other curves, so the loop's first point is found by index.
  const std::size_t first = out.size();
  for (std::size_t i = 0; i <= chords; ++i) {
    if (i == chords && sweepDegrees >= 360) {
      out.push_back(out[first]);  // a loop closes on its first point exactly
      break;
    }
    double cosine = 1, sine = 0;
    // Multiplying before dividing lets a quarter arc end on its axis: a sweep of 90 has 23 chords,
    // and 90 * 23 / 23 is 90 again, which CosSinOfDegrees answers exactly.
    CosSinOfDegrees(
        startDegrees + sweepDegrees * static_cast<double>(i) / static_cast<double>(chords), cosine,
        sine);
    out.push_back({center.x + cosine * major.x + sine * minor.x,
                   center.y + cosine * major.y + sine * minor.y,
                   center.z + cosine * major.z + sine * minor.z});
  }
}

void AppendBulge(const Point3& from, const Point3& to, double bulge, std::vector<Point3>& out) {
  const double dx = to.x - from.x, dy = to.y - from.y;
  // A zero bulge would divide by zero below, and coincident vertices have no chord to bend. Such a
  // segment is straight and adds just its end, even when that repeats `from`.
  if (bulge == 0 || (dx == 0 && dy == 0) || !std::isfinite(bulge)) {
    out.push_back(to);
    return;
  }
  const double included = 4 * std::atan(bulge);  // radians, signed
  const std::size_t chords = ChordsOf(std::abs(included) * (180 / std::numbers::pi));
  // The center lies off the chord's midpoint, to its left for a positive
  // bulge, at (1 - b^2) / (4 b) of the chord's length.
  const double off = (1 - bulge * bulge) / (4 * bulge);
  // (-dy, dx) is the chord turned left. From (0, 0) to (2, 0) with bulge 0.5, `off` is 0.375, the
  // center (1, 0.75) and the radius 1.25.
  const double cx = from.x + dx / 2 - dy * off;
  const double cy = from.y + dy / 2 + dx * off;
  const double radius = std::hypot(from.x - cx, from.y - cy);
  const double start = std::atan2(from.y - cy, from.x - cx);
  // Starts at 1 because `from` is left to the caller, and stops before the last point because `to`
  // is added as given.
  for (std::size_t i = 1; i < chords; ++i) {
    const double share = static_cast<double>(i) / static_cast<double>(chords);
    const double angle = start + included * share;
    out.push_back({cx + radius * std::cos(angle), cy + radius * std::sin(angle),
                   from.z + (to.z - from.z) * share});
  }
  out.push_back(to);
}

}  // namespace cli::dxf
