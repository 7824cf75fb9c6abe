// The demonstration's control operations realised on the window's widgets.
#pragma once

#include <QListWidget>

#include "demo/controls.h"
#include "ui/picture_box.h"

// demo::DrawingArea on a PictureBox, in its foreground colour where none is given.
class PictureBoxDrawingArea : public demo::DrawingArea {
 public:
  explicit PictureBoxDrawingArea(PictureBox& box) : box_(box) {}

  void SetScale(int left, int top, int right, int bottom) override;
  void DrawLine(float x1, float y1, float x2, float y2) override;
  void DrawLineTo(float x, float y, demo::Colour colour) override;
  void PlotPoint(float x, float y) override;
  void PrintText(const std::string& text) override;
  void SetLineWidth(int pixels) override;

 private:
  PictureBox& box_;
};

// demo::ListBox on a QListWidget.
class ListWidgetListBox : public demo::ListBox {
 public:
  explicit ListWidgetListBox(QListWidget& list) : list_(list) {}

  void AppendItem(const std::string& text) override;

 private:
  QListWidget& list_;
};

// The QColor of a 0x00BBGGRR colour.
QColor ColourToQColor(demo::Colour colour);
