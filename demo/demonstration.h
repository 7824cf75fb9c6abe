// The demonstration run: draws and lists the sample segments, joins them, then
// lists the polylines and draws each shifted by (10, 10), three pixels wide, a
// dot at its first point and red pieces through the rest.
//
// Errors thrown by the host's operations, and std::overflow_error for a loop
// bound past 32767, end the run at that step and reach the caller unchanged;
// what was drawn and listed stays.
#pragma once

#include <cstdint>
#include <vector>

#include "demo/controls.h"
#include "geometry/geometry.h"

namespace demo {

// The whole body of one click on the window's button.
void RunDemonstration(DrawingArea& picDraw, ListBox& list1);

namespace detail {

inline constexpr float kPolylineShift = 10.0f;
inline constexpr Colour kPolylineColour = 255;
inline constexpr int kPolylineWidth = 3;
inline const char* const kSeparator = "------------------------";

// Lists each polyline's points and draws it shifted; nothing for no polylines.
void listAndDrawPolylines(const std::vector<geometry::Polyline>& polylines, DrawingArea& picDraw,
                          ListBox& list1);

}  // namespace detail
}  // namespace demo
