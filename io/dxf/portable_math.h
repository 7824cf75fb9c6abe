// Sine, cosine, arc tangent and hypotenuse made of + - * / and sqrt alone, in
// a fixed order, for the chords of DXF curves. The C libraries of the native
// tool and of the WebAssembly package round their own functions differently
// in the last bit, so curves drawn with them differed between the two; IEEE
// 754 rounds the basic operations alike everywhere, so these give the same
// bits in every build (their files are compiled without FMA contraction, which
// would round a product and a sum once where a machine fuses them). Each is
// within about one ulp of the true value.
#pragma once

namespace io::dxf {

struct CosSin {
  double cos = 1;
  double sin = 0;
};

// Of an angle in radians; |radians| up to 2^20 is reduced to within
// an ulp, beyond that only within the rounding of the angle's remainder of a
// turn (DXF curves never go there).
CosSin CosSinOfRadians(double radians);

// Of an angle in degrees: exact at multiples of 90, so that arcs start and
// end on the axes where CAD programs put them, and reduced to the nearest
// axis in degrees, which is exact, before it becomes radians.
CosSin CosSinOfDegrees(double degrees);

double Atan(double x);
// The angle of (x, y) in [-pi, pi], as atan2 in C.
double Atan2(double y, double x);
// sqrt(x^2 + y^2) and sqrt(x^2 + y^2 + z^2) without overflow or underflow on
// the way.
double Hypot(double x, double y);
double Hypot(double x, double y, double z);

}  // namespace io::dxf
