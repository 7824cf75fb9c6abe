/*
 * Drawing calls map user points to pixels through toDevice and paint straight into picture_;
 * update() then has paintEvent copy that image inside the frame. Lines, dots and text share
 * current_, kept in user units, so a later setScale changes where it lands. A resize replaces the
 * image, and toDevice scales by the image's size, so the mapping follows.
 */
#include "ui/picture_box.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <cmath>

namespace {

// Lines start and end exactly at their points (flat caps) and are drawn
// without smoothing, so colours and widths are exact pixels.
QPen linePen(const QColor& colour, int width) {
  QPen pen(colour, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setCosmetic(true);
  return pen;
}

}  // namespace

PictureBox::PictureBox(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setLineWidth(2);  // of the frame
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(false);
  // Comes after the frame settings, which determine contentsRect, and gives drawing a valid image
  // before any resize event.
  fitPictureToSurface();
}

void PictureBox::setScale(double left, double top, double right, double bottom) {
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  scaled_ = true;
}

QPointF PictureBox::toDevice(QPointF user) const {
  if (!scaled_) return user;
  const QSize surface = picture_.size();
  // A bottom below top flips the y axis: with scale (0, 10, 10, 0) on 200 x 100 pixels, (5, 2)
  // lands at (100, 80).
  return QPointF((user.x() - left_) * surface.width() / (right_ - left_),
                 (user.y() - top_) * surface.height() / (bottom_ - top_));
}

QColor PictureBox::foregroundColour() const {
  return palette().color(QPalette::Text);
}

void PictureBox::drawLine(QPointF from, QPointF to, const QColor& colour) {
  QPainter painter(&picture_);
  painter.setPen(linePen(colour, drawWidth_));
  painter.drawLine(toDevice(from), toDevice(to));
  current_ = to;
  update();
}

void PictureBox::drawLineTo(QPointF to, const QColor& colour) {
  drawLine(current_, to, colour);
}

void PictureBox::plotPoint(QPointF at, const QColor& colour) {
  const QPointF device = toDevice(at);
  const int x = static_cast<int>(std::floor(device.x()));
  const int y = static_cast<int>(std::floor(device.y()));
  QPainter painter(&picture_);
  // Integer halving centres odd widths; even ones lean up and left: at x = 10, width 3 covers 9 to
  // 11, width 2 covers 9 to 10.
  painter.fillRect(x - drawWidth_ / 2, y - drawWidth_ / 2, drawWidth_, drawWidth_, colour);
  current_ = at;
  update();
}

void PictureBox::printText(const QString& text, const QColor& colour) {
  QPainter painter(&picture_);
  painter.setPen(colour);
  painter.setFont(font());
  // drawText(QPoint) would put the baseline there; the rectangle form puts
  // the text's top-left corner at the position.
  const QPointF topLeft = toDevice(current_);
  painter.drawText(QRectF(topLeft, QSizeF(picture_.width(), picture_.height())),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
  // current_ stays put, so a second text would start at the same corner.
  update();
}

void PictureBox::setDrawWidth(int pixels) {
  drawWidth_ = pixels;
}

void PictureBox::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);  // the frame
  QPainter painter(this);
  painter.drawImage(contentsRect().topLeft(), picture_);
}

void PictureBox::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  fitPictureToSurface();
}

void PictureBox::fitPictureToSurface() {
  // At least 1 x 1, since QPainter cannot paint on an empty image.
  const QSize surface = contentsRect().size().expandedTo(QSize(1, 1));
  if (picture_.size() == surface) return;
  QImage resized(surface, QImage::Format_RGB32);
  resized.fill(palette().color(QPalette::Base));
  // Old pixels are copied unscaled to the top-left; shrinking discards those outside for good.
  if (!picture_.isNull()) {
    QPainter painter(&resized);
    painter.drawImage(0, 0, picture_);
  }
  picture_ = std::move(resized);
}
