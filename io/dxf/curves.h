// The curves of a DXF drawing as straight chords, the way the tool reads
// them: an arc, a bulged polyline segment and an elliptical arc get one chord
// for every 4 degrees of their sweep or part of it, at least one, all of equal
// sweep; a full circle or ellipse ends on its first point, so it is a loop.
// A bulged segment keeps its two vertices as they were given: only the points
// between them are computed. Every function appends to `out`. The trigonometry
// is io/dxf/portable_math.h's, so that every build makes the same points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/dxf/space.h"

namespace io::dxf {

inline constexpr double kDegreesPerChord = 4;

// How many chords an arc of `sweepDegrees` (>= 0) gets.
std::size_t ChordsOf(double sweepDegrees);

// The sweep, in (0, 360], of an arc drawn counterclockwise from `start` to
// `end` degrees; equal angles (to 1e-9 of a turn) make a full circle.
double SweepDegrees(double start, double end);

// The arc about `center` (its Z is every point's) counterclockwise from
// `startDegrees` over `sweepDegrees`: every point, both ends included.
void AppendArc(const Point3& center, double radius, double startDegrees, double sweepDegrees,
               std::vector<Point3>& out);

// How many chords the polyline segment from `from` to `to` with DXF bulge
// `bulge` gets: 1 when it is straight.
std::size_t ChordsOfBulge(const Point3& from, const Point3& to, double bulge);

// The points after `from` up to and including `to` of a polyline segment with
// DXF bulge `bulge` (the tangent of a quarter of its included angle, positive
// counterclockwise); Z goes linearly from `from`'s to `to`'s.
void AppendBulge(const Point3& from, const Point3& to, double bulge, std::vector<Point3>& out);

// The elliptical arc center + cos(t) major + sin(t) minor for t from
// `startDegrees` over `sweepDegrees`, both ends included.
void AppendEllipse(const Point3& center, const Point3& major, const Point3& minor,
                   double startDegrees, double sweepDegrees, std::vector<Point3>& out);

// A B-spline (NURBS when `weights` are given, one per control point) of
// `degree` over `knots` (non-decreasing, controls + degree + 1 of them), from
// the start of its domain to its end. Each knot span gets one chord for every
// 4 degrees its control points turn, at least one, at equal steps of the
// parameter (a curve turns no more than its control polygon); a span ends on
// its knot. Ends where the knot vector is clamped are the end control points
// exactly.
//
// The chords of each knot span from `degree` on (0 for an empty span), known
// before a point is made, so that a spline can be refused by its size.
std::vector<std::size_t> SplineSpanChords(int degree, const std::vector<double>& knots,
                                          const std::vector<Point3>& controls);
std::uint64_t SegmentsOfSpline(const std::vector<std::size_t>& spanChords);
// The spline's points, its spans getting the chords of SplineSpanChords.
void AppendSpline(int degree, const std::vector<double>& knots, const std::vector<Point3>& controls,
                  const std::vector<double>& weights, const std::vector<std::size_t>& spanChords,
                  std::vector<Point3>& out);

}  // namespace io::dxf
