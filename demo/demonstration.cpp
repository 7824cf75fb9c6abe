#include "demo/demonstration.h"

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "demo/sample_segments.h"
#include "geometry/number_text.h"

namespace demo {
namespace {

using geometry::NumberText;

constexpr std::int64_t kMaxIndex = 32767;

// Joins the pieces of a text in order, with nothing between them.
std::string joinPieces(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (const std::string_view piece : pieces) text.append(piece);
  return text;
}

// The upper bound of a list of `size` entries as a 16-bit index.
std::int16_t upperBoundOf(std::size_t size, const char* what) {
  if (size == 0) {
    throw std::out_of_range(std::string("demonstration: ") + what + " holds no entries");
  }
  if (size - 1 > static_cast<std::size_t>(kMaxIndex)) {
    throw std::overflow_error(std::string("demonstration: the upper bound of ") + what + ", " +
                              std::to_string(size - 1) + ", overflows a 16-bit index");
  }
  return static_cast<std::int16_t>(size - 1);
}

// Runs body(i) for i = 0 to last with a 16-bit counter, whose step past 32767
// after the last pass is an overflow.
template <typename Body>
void forEachIndex(std::int16_t last, Body body) {
  for (std::int64_t i = 0; i <= last; ++i) body(static_cast<std::int16_t>(i));
  if (last == kMaxIndex) {
    throw std::overflow_error("demonstration: a 16-bit loop counter overflows past 32767");
  }
}

std::string segmentLabel(const geometry::LineSegment& s) {
  return joinPieces({"(", NumberText(s.pts[1].x), ", ", NumberText(s.pts[1].y), ")"});
}

std::string endPointEntry(const char* prefix, const geometry::Point3D& p) {
  return joinPieces({prefix, NumberText(p.x), " , ", NumberText(p.y)});
}

// Draws each segment with its end point's label and lists both of its ends.
void drawAndListSegments(const SampleSegments& segments, DrawingArea& picDraw, ListBox& list1) {
  forEachIndex(static_cast<std::int16_t>(segments.size() - 1), [&](std::int16_t i) {
    const geometry::LineSegment& s = segments[static_cast<std::size_t>(i)];
    picDraw.DrawLine(s.pts[0].x, s.pts[0].y, s.pts[1].x, s.pts[1].y);
    // The current position is the end point the line left, so the label
    // stands there.
    picDraw.PrintText(segmentLabel(s));
    list1.AppendItem(endPointEntry(" LineSegment.pts(0) x-y :", s.pts[0]));
    list1.AppendItem(endPointEntry(" LineSegment.pts(1) x-y :", s.pts[1]));
  });
}

}  // namespace

namespace detail {

void listAndDrawPolylines(const std::vector<geometry::Polyline>& polylines, DrawingArea& picDraw,
                          ListBox& list1) {
  // No chain formed means no polyline to list or draw, not an error.
  if (polylines.empty()) return;
  forEachIndex(upperBoundOf(polylines.size(), "the polyline array"), [&](std::int16_t j) {
    const geometry::Polyline& polyline = polylines[static_cast<std::size_t>(j)];
    list1.AppendItem(joinPieces({"polyline_ ", NumberText(std::int64_t{j})}));
    forEachIndex(upperBoundOf(polyline.pts.size(), "a polyline's points"), [&](std::int16_t k) {
      const geometry::Point3D& p = polyline.pts[static_cast<std::size_t>(k)];
      list1.AppendItem(joinPieces(
          {"pt_", NumberText(std::int64_t{k}), " x= ", NumberText(p.x), " y= ", NumberText(p.y)}));
      // The shift is a float addition, as the coordinates are floats.
      const float x = p.x + kPolylineShift;
      const float y = p.y + kPolylineShift;
      if (k == 0) {
        picDraw.PlotPoint(x, y);
      } else {
        picDraw.DrawLineTo(x, y, kPolylineColour);
      }
    });
    list1.AppendItem(kSeparator);
  });
}

}  // namespace detail

void RunDemonstration(DrawingArea& picDraw, ListBox& list1) {
  picDraw.SetScale(0, 0, 120, 120);
  SampleSegments segments{};
  FillSampleSegments(segments);
  drawAndListSegments(segments, picDraw, list1);
  std::vector<geometry::Polyline> polylines;
  geometry::JoinSegments(segments, polylines);
  picDraw.SetLineWidth(detail::kPolylineWidth);
  list1.AppendItem(detail::kSeparator);
  detail::listAndDrawPolylines(polylines, picDraw, list1);
}

}  // namespace demo
