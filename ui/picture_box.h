// PictureBox: a framed drawing surface with a user scale, a current drawing
// position and a line width, that keeps everything drawn in a backing image so
// the picture survives being covered, hidden and repainted.
#pragma once

#include <QColor>
#include <QFrame>
#include <QImage>
#include <QPointF>
#include <QString>

class PictureBox : public QFrame {
  Q_OBJECT

 public:
  explicit PictureBox(QWidget* parent = nullptr);

  // User coordinates: (left, top) is the surface's top-left corner and
  // (right, bottom) its bottom-right, each axis stretched to the surface.
  void setScale(double left, double top, double right, double bottom);
  // A line in `colour`; the current position becomes its end.
  void drawLine(QPointF from, QPointF to, const QColor& colour);
  // A line from the current position; the current position becomes its end.
  void drawLineTo(QPointF to, const QColor& colour);
  // A square dot as wide as the draw width; the current position becomes it.
  void plotPoint(QPointF at, const QColor& colour);
  // Text with its top-left corner at the current position.
  void printText(const QString& text, const QColor& colour);
  // The width in pixels of lines and dots drawn from now on; starts at 1.
  void setDrawWidth(int pixels);

  int drawWidth() const { return drawWidth_; }
  QColor foregroundColour() const;
  // The device position, inside the surface, of a point in user units.
  QPointF toDevice(QPointF user) const;
  // What has been drawn, as the surface shows it.
  const QImage& picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Makes the backing image match the surface, keeping what was drawn.
  void fitPictureToSurface();

  QImage picture_;
  double left_ = 0;
  double top_ = 0;
  double right_ = 1;
  double bottom_ = 1;
  bool scaled_ = false;  // without a scale, user units are pixels
  QPointF current_;      // in user units
  int drawWidth_ = 1;
};
