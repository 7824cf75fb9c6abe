// Number text: how polyjoin writes a number wherever a person or a key reads
// it. The shortest decimal that reads back as the same value; fixed notation
// for 1e-4 <= |v| < 1e16, scientific otherwise; "0" for either zero; "inf",
// "-inf" and "nan". Never a comma, never a blank.
#pragma once

#include <cstdint>
#include <string>

namespace geometry {

std::string NumberText(float value);
std::string NumberText(double value);
std::string NumberText(std::int64_t value);

// Appends NumberText(value) to `out` without a string of its own, for writers
// of many numbers. A format that spells NaN otherwise checks for it first.
void AppendNumberText(std::string& out, double value);

}  // namespace geometry
