/*
 * Passes drawing and list calls on to the Qt controls, converting plain numbers, colours and
 * strings to Qt types; only DrawLineTo brings its own colour, the other drawing calls use the
 * box's foreground colour at that moment.
 */
#include "ui/control_adapters.h"

#include <stdexcept>

// Red sits in the lowest byte: 0x0000FF becomes pure red and 0xFF0000 pure blue.
QColor ColourToQColor(demo::Colour colour) {
  return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                static_cast<int>((colour >> 16) & 0xFF));
}

void PictureBoxDrawingArea::SetScale(int left, int top, int right, int bottom) {
  // Only equal edges are refused; left may exceed right, or top bottom, which gives a reversed
  // axis.
  if (left == right || top == bottom) {
    throw std::invalid_argument("PicDraw: a scale must span a non-zero width and height");
  }
  box_.setScale(left, top, right, bottom);
}

void PictureBoxDrawingArea::DrawLine(float x1, float y1, float x2, float y2) {
  box_.drawLine(QPointF(x1, y1), QPointF(x2, y2), box_.foregroundColour());
}

void PictureBoxDrawingArea::DrawLineTo(float x, float y, demo::Colour colour) {
  box_.drawLineTo(QPointF(x, y), ColourToQColor(colour));
}

void PictureBoxDrawingArea::PlotPoint(float x, float y) {
  box_.plotPoint(QPointF(x, y), box_.foregroundColour());
}

void PictureBoxDrawingArea::PrintText(const std::string& text) {
  box_.printText(QString::fromStdString(text), box_.foregroundColour());
}

void PictureBoxDrawingArea::SetLineWidth(int pixels) {
  if (pixels < 1) throw std::invalid_argument("PicDraw: a line width must be at least 1 pixel");
  box_.setDrawWidth(pixels);
}

void ListWidgetListBox::AppendItem(const std::string& text) {
  list_.addItem(QString::fromStdString(text));
}
