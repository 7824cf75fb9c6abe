// The seven control operations the demonstration run needs of its host: a
// drawing area and a list. A host reports a failed operation by throwing.
#pragma once

#include <cstdint>
#include <string>

namespace demo {

using Colour = std::uint32_t;  // 0x00BBGGRR, so 255 is pure red

class DrawingArea {
 public:
  virtual ~DrawingArea() = default;
  // User coordinates: (left, top) is the surface's top-left corner and
  // (right, bottom) its bottom-right, each axis stretched to the surface.
  virtual void SetScale(int left, int top, int right, int bottom) = 0;
  // A line in the foreground colour; the current position becomes its end.
  virtual void DrawLine(float x1, float y1, float x2, float y2) = 0;
  // A line from the current position; the current position becomes its end.
  virtual void DrawLineTo(float x, float y, Colour colour) = 0;
  // A dot as wide as the line width in the foreground colour; the current
  // position becomes the dot.
  virtual void PlotPoint(float x, float y) = 0;
  // Text with its top-left corner at the current position.
  virtual void PrintText(const std::string& text) = 0;
  // The width in pixels of what is drawn from now on.
  virtual void SetLineWidth(int pixels) = 0;
};

class ListBox {
 public:
  virtual ~ListBox() = default;
  // Adds a line at the end of the list.
  virtual void AppendItem(const std::string& text) = 0;
};

}  // namespace demo
