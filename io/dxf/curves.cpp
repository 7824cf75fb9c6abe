/*
 * Turns arcs, ellipses, bulged segments and splines into points along the curve, with ChordsOf
 * deciding every chord count. Arcs are drawn as ellipses with two equal axes. The append functions
 * for arcs, ellipses and bulges work out their chord count again from the same inputs, so a count
 * taken beforehand holds only if those inputs do not change. A spline's counts are instead worked
 * out once, by SplineSpanChords, and handed to AppendSpline.
 */
#include "io/dxf/curves.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "io/dxf/portable_math.h"

namespace io::dxf {

// 10 degrees is 2.5 chords and gets 3, 360 gets 90, and a sweep of 0 gets the least, 1.
std::size_t ChordsOf(double sweepDegrees) {
  // A sweep a hair over a multiple of 4 degrees (360.0000000001 after the
  // arithmetic of angles) gets no extra sliver of a chord.
  const double chords = std::ceil(sweepDegrees / kDegreesPerChord - 1e-9);
  return chords < 1 ? 1 : static_cast<std::size_t>(chords);
}

double SweepDegrees(double start, double end) {
  // fmod keeps the sign of its first argument, so 350 to 10 gives -340 and the next line makes it
  // 20.
  double sweep = std::fmod(end - start, 360.0);
  if (sweep < 0) sweep += 360.0;
  constexpr double kFullTurn = 360.0 * (1 - 1e-9);
  // The tolerance is 3.6e-7 degrees at both ends of the range. From 0 to 360 fmod leaves 0, which
  // becomes 360 here; a sweep that rounding leaves just under 360 becomes a full turn too, so that
  // AppendEllipse closes it.
  return sweep < 360.0 - kFullTurn || sweep > kFullTurn ? 360.0 : sweep;
}

void AppendArc(const Point3& center, double radius, double startDegrees, double sweepDegrees,
               std::vector<Point3>& out) {
  // With the axes (radius, 0, 0) and (0, radius, 0) the ellipse is a circle parallel to the XY
  // plane.
  AppendEllipse(center, {radius, 0, 0}, {0, radius, 0}, startDegrees, sweepDegrees, out);
}

void AppendEllipse(const Point3& center, const Point3& major, const Point3& minor,
                   double startDegrees, double sweepDegrees, std::vector<Point3>& out) {
  const std::size_t chords = ChordsOf(sweepDegrees);
  // `out` may already hold other points, so the closing point has to be copied from this index and
  // not from 0.
  const std::size_t first = out.size();
  for (std::size_t i = 0; i <= chords; ++i) {
    if (i == chords && sweepDegrees >= 360) {
      out.push_back(out[first]);  // a loop closes on its first point exactly
      break;
    }
    const CosSin turn = CosSinOfDegrees(startDegrees + sweepDegrees * static_cast<double>(i) /
                                                           static_cast<double>(chords));
    out.push_back({center.x + turn.cos * major.x + turn.sin * minor.x,
                   center.y + turn.cos * major.y + turn.sin * minor.y,
                   center.z + turn.cos * major.z + turn.sin * minor.z});
  }
}

namespace {

// Ends that share x and y leave no chord to place a center by, so the segment is straight whatever
// its bulge; a difference in Z alone does not count. ChordsOfBulge and AppendBulge both ask here,
// which keeps their counts equal.
bool isStraight(const Point3& from, const Point3& to, double bulge) {
  return bulge == 0 || (from.x == to.x && from.y == to.y) || !std::isfinite(bulge);
}

// Radians, signed.
double includedAngle(double bulge) {
  // A bulge of 1 gives pi, a half circle counterclockwise; -1 gives -pi, the same clockwise.
  return 4 * Atan(bulge);
}

// The sign is only the direction, so it is dropped: a half circle either way is 180 degrees and
// gets 45 chords.
std::size_t chordsOfIncluded(double included) {
  return ChordsOf(std::abs(included) * (180 / std::numbers::pi));
}

}  // namespace

std::size_t ChordsOfBulge(const Point3& from, const Point3& to, double bulge) {
  return isStraight(from, to, bulge) ? 1 : chordsOfIncluded(includedAngle(bulge));
}

void AppendBulge(const Point3& from, const Point3& to, double bulge, std::vector<Point3>& out) {
  if (isStraight(from, to, bulge)) {
    out.push_back(to);
    return;
  }
  const double dx = to.x - from.x, dy = to.y - from.y;
  const double included = includedAngle(bulge);
  const std::size_t chords = chordsOfIncluded(included);
  // The center lies off the chord's midpoint, to its left for a positive
  // bulge, at (1 - b^2) / (4 b) of the chord's length.
  const double off = (1 - bulge * bulge) / (4 * bulge);
  // From (0, 0) to (2, 0) with bulge 1, `off` is 0 and the center (1, 0); the arc starts at angle
  // pi and runs through (1, -1). Past a half circle `off` turns negative, -0.375 for a bulge of 2,
  // and the center moves across the chord.
  const double cx = from.x + dx / 2 - dy * off;
  const double cy = from.y + dy / 2 + dx * off;
  const double radius = Hypot(from.x - cx, from.y - cy);
  const double start = Atan2(from.y - cy, from.x - cx);
  // Starts at 1 because the caller already has `from`; the end is pushed after the loop as given,
  // free of rounding.
  for (std::size_t i = 1; i < chords; ++i) {
    const double share = static_cast<double>(i) / static_cast<double>(chords);
    const CosSin turn = CosSinOfRadians(start + included * share);
    out.push_back(
        {cx + radius * turn.cos, cy + radius * turn.sin, from.z + (to.z - from.z) * share});
  }
  out.push_back(to);
}

namespace {

// The angle in degrees between two directions, 0 when either is no direction.
double turnDegrees(const Point3& a, const Point3& b) {
  const Point3 c{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  // Sine and cosine both carry the factor |a||b|, which Atan2 cancels, so neither vector needs to
  // be of unit length. The sine is not negative, so the result lies in 0 to 180.
  const double sine = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
  const double cosine = a.x * b.x + a.y * b.y + a.z * b.z;
  if (sine == 0 && cosine == 0) return 0;
  return Atan2(sine, cosine) * (180 / std::numbers::pi);
}

// A point with its coordinates multiplied by its weight. In this form a weighted curve can be
// blended linearly; dividing by w at the end gives the real point.
struct Homogeneous {
  double x, y, z, w;
};

// The point at `u` in knot span `span` (knots[span] <= u <= knots[span + 1]),
// by de Boor's algorithm on homogeneous points.
Point3 splinePoint(int degree, const std::vector<double>& knots,
                   const std::vector<Point3>& controls, const std::vector<double>& weights,
                   std::size_t span, double u, std::vector<Homogeneous>& work) {
  const auto p = static_cast<std::size_t>(degree);
  work.resize(p + 1);
  for (std::size_t j = 0; j <= p; ++j) {
    // Only the degree + 1 control points from span - p to span act on this span, so `span` must be
    // at least p.
    const Point3& c = controls[span - p + j];
    const double w = weights.empty() ? 1 : weights[span - p + j];
    work[j] = {c.x * w, c.y * w, c.z * w, w};
  }
  for (std::size_t r = 1; r <= p; ++r) {
    // Runs downwards because work[j] is overwritten from work[j - 1], which must still hold the
    // previous round's value.
    for (std::size_t j = p; j >= r; --j) {
      const std::size_t i = span - p + j;
      const double denominator = knots[i + p + 1 - r] - knots[i];
      // Degree 1 with knots 0 0 1 1, span 1 and u 0.25 gives alpha 0.25, a quarter of the way from
      // the first control point to the second.
      const double alpha = denominator == 0 ? 0 : (u - knots[i]) / denominator;
      const Homogeneous& a = work[j - 1];
      Homogeneous& b = work[j];
      b = {(1 - alpha) * a.x + alpha * b.x, (1 - alpha) * a.y + alpha * b.y,
           (1 - alpha) * a.z + alpha * b.z, (1 - alpha) * a.w + alpha * b.w};
    }
  }
  const Homogeneous& h = work[p];
  return {h.x / h.w, h.y / h.w, h.z / h.w};
}

}  // namespace

std::vector<std::size_t> SplineSpanChords(int degree, const std::vector<double>& knots,
                                          const std::vector<Point3>& controls) {
  const auto p = static_cast<std::size_t>(degree);
  const std::size_t n = controls.size();
  // The turn at each inner control point, once: a span sums p - 1 of them,
  // in the same order for every span.
  std::vector<double> turns(n, 0);
  for (std::size_t j = 1; j + 1 < n; ++j) {
    const Point3& a = controls[j - 1];
    const Point3& b = controls[j];
    const Point3& c = controls[j + 1];
    turns[j] = turnDegrees({b.x - a.x, b.y - a.y, b.z - a.z}, {c.x - b.x, c.y - b.y, c.z - b.z});
  }
  // The test keeps n - p from wrapping around when there are too few control points.
  std::vector<std::size_t> chords(n > p ? n - p : 0, 0);
  for (std::size_t span = p; span < n; ++span) {
    if (!(knots[span] < knots[span + 1])) continue;
    double turning = 0;
    // A cubic's span 3 sums the turns at control points 1 and 2: two right angles make 180 degrees
    // and 45 chords. Degree 1 sums nothing and gets one chord.
    for (std::size_t j = span - p + 1; j + 1 <= span; ++j) turning += turns[j];
    chords[span - p] = ChordsOf(turning);
  }
  return chords;
}

std::uint64_t SegmentsOfSpline(const std::vector<std::size_t>& spanChords) {
  std::uint64_t segments = 0;
  for (const std::size_t chords : spanChords) segments += chords;
  return segments;
}

void AppendSpline(int degree, const std::vector<double>& knots, const std::vector<Point3>& controls,
                  const std::vector<double>& weights, const std::vector<std::size_t>& spanChords,
                  std::vector<Point3>& out) {
  const auto p = static_cast<std::size_t>(degree);
  const std::size_t n = controls.size();
  std::vector<Homogeneous> work;
  // Whether the p + 1 knots from `from` on are equal. For a cubic with 4 control points and knots
  // 0 0 0 0 1 1 1 1 this holds at 0 and at 4, so the curve starts and ends on its outer control
  // points.
  const auto clampedAt = [&](std::size_t from) {
    for (std::size_t i = from; i < from + p; ++i) {
      if (knots[i] != knots[i + 1]) return false;
    }
    return true;
  };
  const bool clampedStart = clampedAt(0);
  const bool clampedEnd = clampedAt(n);
  bool first = true;
  for (std::size_t span = p; span < n; ++span) {
    const double from = knots[span], to = knots[span + 1];
    if (!(from < to)) continue;
    // Only the first span with any length adds its start; later ones begin on the point where the
    // one before ended.
    if (first) {
      out.push_back(clampedStart ? controls.front()
                                 : splinePoint(degree, knots, controls, weights, span, from, work));
      first = false;
    }
    const std::size_t chords = spanChords[span - p];
    for (std::size_t k = 1; k <= chords; ++k) {
      const bool last = k == chords;
      if (last && span + 1 == n && clampedEnd) {
        out.push_back(controls.back());
        break;
      }
      // The last step takes `to` itself, since the interpolation could miss the knot by rounding.
      const double u =
          last ? to : from + (to - from) * static_cast<double>(k) / static_cast<double>(chords);
      out.push_back(splinePoint(degree, knots, controls, weights, span, u, work));
    }
  }
}

}  // namespace io::dxf
