// The real Form1, driven as a person uses it: keys, clicks, and the pixels of
// the picture at positions computed from the drawing's user coordinates.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <cmath>
#include <string>
#include <vector>

#include "demo/sample_segments.h"
#include "tests/demo/expected_run.h"
#include "ui/form1.h"

namespace {

constexpr QRgb kRed = qRgb(255, 0, 0);

// A shown, active Form1; bare X servers activate nothing by themselves.
struct ShownForm {
  // Every test that presses a key or reads the focus needs this form active, since
  // QApplication::focusWidget() is null while no window of the program has the focus.
  Form1 form;
  ShownForm() {
    form.show();
    form.activateWindow();
    // EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot stand
    // in a constructor. A test therefore goes on after a failure here.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
  }
};

// The drawing surface as the widget paints it, without its frame.
QImage Surface(const PictureBox& box) {
  // grab() is not const, hence the cast. The tests use toDevice() results directly as positions in
  // this image, so pixel (0,0) has to be the corner of the contents inside the frame, and one
  // image pixel has to be one widget pixel. LayoutAtStart checks the size.
  return const_cast<PictureBox&>(box)
      .grab(box.contentsRect())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// Takes the pixel that contains the point: 10.7 gives 10, where QPointF::toPoint() would round to
// 11. floor() also keeps -0.5 outside the image at -1, where a bare cast would give 0.
QPoint Pixel(QPointF device) {
  return QPoint(static_cast<int>(std::floor(device.x())), static_cast<int>(std::floor(device.y())));
}

// A position outside the image has no colour, which ends the loops of WidthAcross at the edge. The
// mask leaves alpha out of the comparison.
bool HasColour(const QImage& image, QPoint at, QRgb colour) {
  return image.rect().contains(at) && (image.pixel(at) & 0xFFFFFF) == (colour & 0xFFFFFF);
}

// The run of pixels of `colour` through the middle of the line from `a` to
// `b` (device units), across it along the axis the line runs least along. A
// thin line may pass a pixel beside the exact middle, so the run is sought
// within two pixels of it.
int WidthAcross(const QImage& image, QPointF a, QPointF b, QRgb colour) {
  const QPoint step =
      std::abs(b.x() - a.x()) >= std::abs(b.y() - a.y()) ? QPoint(0, 1) : QPoint(1, 0);
  QPoint middle = Pixel((a + b) / 2);
  // Nearest offsets come first, so a neighbouring line of the same colour is not taken while the
  // exact middle matches.
  for (const int offset : {0, 1, -1, 2, -2}) {
    if (HasColour(image, middle + offset * step, colour)) {
      middle += offset * step;
      // The pixel found counts as 1, and both loops start one step away from it, so it is not
      // counted twice.
      int width = 1;
      for (QPoint p = middle + step; HasColour(image, p, colour); p += step) ++width;
      for (QPoint p = middle - step; HasColour(image, p, colour); p -= step) ++width;
      return width;
    }
  }
  // No pixel of the colour near the middle: 0 fails each caller's lower bound, so a missing line
  // is reported as too thin.
  return 0;
}

// The widest a line of `pixels` may show across the axis it runs least along.
int MostAcross(QPointF a, QPointF b, int pixels) {
  const QPointF d = b - a;
  // The cosine of the angle between the line and its main axis. For d = (30,40) it is 40/50 = 0.8,
  // so 3 pixels show as 3.75, rounded up to 4, and one more for rounding to whole pixels gives 5.
  // The points must differ, or this divides zero by zero.
  const double cosine = std::max(std::abs(d.x()), std::abs(d.y())) / std::hypot(d.x(), d.y());
  return static_cast<int>(std::ceil(pixels / cosine)) + 1;
}

std::vector<std::string> Items(const QListWidget& list) {
  std::vector<std::string> items;
  for (int i = 0; i < list.count(); ++i) items.push_back(list.item(i)->text().toStdString());
  return items;
}

struct Piece {
  QPointF from;
  QPointF to;
};

// The polylines of one run, unshifted, in drawing order.
const std::vector<std::vector<QPointF>> kPolylines = {
    {{4, 5}, {0, 8}, {5, 12}, {50, 10}, {40, 15}, {30, 18}, {20, 20}, {25, 25}, {18, 30}},
    {{60, 40}, {50, 48}, {65, 65}},
    {{90, 90}, {80, 80}},
    {{70, 85}, {93, 93}},
};

// Takes the segments from the demo's own fill function, so these expectations follow a change of
// the sample data, while kPolylines is written out by hand and has to be updated with it.
std::vector<Piece> SampleSegments() {
  demo::SampleSegments segments;
  demo::FillSampleSegments(segments);
  std::vector<Piece> pieces;
  for (const auto& s : segments) {
    pieces.push_back({QPointF(s.pts[0].x, s.pts[0].y), QPointF(s.pts[1].x, s.pts[1].y)});
  }
  return pieces;
}

TEST(Form1, DefaultFontHasAFamily) {
  // The label check in ExpectSampleSetPicture only counts dark pixels and cannot tell letters from
  // placeholder boxes, so fonts are checked separately.
  EXPECT_FALSE(QFontDatabase::families().isEmpty()) << "no fonts installed: text would be boxes";
  EXPECT_FALSE(QFontInfo(QApplication::font()).family().isEmpty());
}

struct ControlCase {
  const char* name;
  const QWidget* widget;
  QRect geometry;
};

TEST(Form1, LayoutAtStart) {
  ShownForm shown;
  Form1& form = shown.form;
  EXPECT_EQ(form.windowTitle(), "Form1");
  EXPECT_EQ(form.size(), QSize(892, 661));
  EXPECT_TRUE(form.isWindow());
  // A QDialog closes on Escape and passes Enter to its default button. EnterAndEscapeStartNoRun
  // expects neither.
  EXPECT_EQ(qobject_cast<QDialog*>(&form), nullptr);
  const ControlCase controls[] = {
      {"PicDraw", &form.PicDraw, QRect(8, 0, 521, 617)},
      {"CmdQuorvex", &form.CmdQuorvex, QRect(56, 624, 113, 25)},
      {"List1", &form.List1, QRect(536, 8, 345, 640)},
  };
  for (const ControlCase& c : controls) {
    EXPECT_EQ(c.widget->geometry(), c.geometry) << c.name;
    EXPECT_EQ(c.widget->objectName(), c.name);
    // findChild() searches only the form's descendants, so this also proves that the control
    // belongs to the form.
    EXPECT_EQ(form.findChild<QWidget*>(c.name), c.widget) << c.name;
  }
  EXPECT_EQ(form.CmdQuorvex.text(), "Quorvex");
  EXPECT_FALSE(form.CmdQuorvex.autoDefault());
  EXPECT_FALSE(form.CmdQuorvex.isDefault());
  EXPECT_EQ(form.List1.selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_FALSE(form.List1.isSortingEnabled());
  EXPECT_EQ(form.List1.count(), 0);
  EXPECT_EQ(form.PicDraw.drawWidth(), 1);
  EXPECT_NE(form.PicDraw.frameShape(), QFrame::NoFrame);

  const QImage surface = Surface(form.PicDraw);
  EXPECT_EQ(surface.size(), form.PicDraw.contentsRect().size());
  const QRgb background = surface.pixel(0, 0);
  for (int y = 0; y < surface.height(); ++y) {
    for (int x = 0; x < surface.width(); ++x) {
      // Compares with the corner pixel, so no particular background colour is required. ASSERT
      // stops at the first difference instead of reporting every pixel.
      ASSERT_EQ(surface.pixel(x, y), background) << "the picture is not empty at " << x << "," << y;
    }
  }
  EXPECT_EQ(QApplication::focusWidget(), &form.PicDraw);
}

TEST(Form1, TabCyclesThroughTheControls) {
  ShownForm shown;
  Form1& form = shown.form;
  // The first control stands again at the end, so the third Tab has to wrap around.
  const QWidget* order[] = {&form.PicDraw, &form.CmdQuorvex, &form.List1, &form.PicDraw};
  ASSERT_EQ(QApplication::focusWidget(), order[0]);
  for (int i = 1; i < 4; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), order[i]) << "after Tab " << i;
  }
}

struct KeyCase {
  const char* name;
  bool onList;  // else on PicDraw
  Qt::Key key;
};

TEST(Form1, EnterAndEscapeStartNoRun) {
  const KeyCase cases[] = {
      {"Enter on PicDraw", false, Qt::Key_Enter},   {"Return on PicDraw", false, Qt::Key_Return},
      {"Escape on PicDraw", false, Qt::Key_Escape}, {"Enter on List1", true, Qt::Key_Enter},
      {"Return on List1", true, Qt::Key_Return},    {"Escape on List1", true, Qt::Key_Escape},
  };
  for (const KeyCase& c : cases) {
    // A new form for each key, so a run started by one key cannot show up in the count of the
    // next.
    ShownForm shown;
    Form1& form = shown.form;
    // The cast gives both branches one type; the two controls are of different classes.
    QWidget& control = c.onList ? static_cast<QWidget&>(form.List1) : form.PicDraw;
    control.setFocus();
    ASSERT_EQ(QApplication::focusWidget(), &control) << c.name;
    QTest::keyClick(&control, c.key);
    QApplication::processEvents();
    EXPECT_EQ(form.List1.count(), 0) << c.name;
    EXPECT_TRUE(form.isVisible()) << c.name;
  }
}

TEST(Form1, SpaceOnTheFocusedButtonRuns) {
  ShownForm shown;
  Form1& form = shown.form;
  form.CmdQuorvex.setFocus();
  ASSERT_EQ(QApplication::focusWidget(), &form.CmdQuorvex);
  QTest::keyClick(&form.CmdQuorvex, Qt::Key_Space);
  // One run lists 49 entries; the scrolling test below counts on the same number.
  EXPECT_EQ(form.List1.count(), 49);
}

// Checks every drawn element of one run; segments are drawn
// `segmentWidth` pixels wide.
void ExpectSampleSetPicture(const Form1& form, int segmentWidth) {
  const PictureBox& box = form.PicDraw;
  const QImage surface = Surface(box);
  const QRgb foreground = box.foregroundColour().rgb();
  // The red polylines are drawn 10 units further along both axes than kPolylines says, so (4,5) is
  // looked for at (14,15). The segments are drawn unshifted.
  const QPointF shift(10, 10);

  for (const std::vector<QPointF>& polyline : kPolylines) {
    for (std::size_t k = 1; k < polyline.size(); ++k) {
      const QPointF a = box.toDevice(polyline[k - 1] + shift);
      const QPointF b = box.toDevice(polyline[k] + shift);
      const int width = WidthAcross(surface, a, b, kRed);
      EXPECT_GE(width, 3) << "red piece to (" << polyline[k].x() << "," << polyline[k].y() << ")";
      EXPECT_LE(width, MostAcross(a, b, 3))
          << "red piece to (" << polyline[k].x() << "," << polyline[k].y() << ")";
    }
    // The dot: the pixel of it that lies behind the first red piece's start.
    const QPointF first = box.toDevice(polyline[0] + shift);
    const QPointF next = box.toDevice(polyline[1] + shift);
    // Steps one pixel diagonally away from the next point, where the red piece does not cover the
    // dot. With first at (50,20) and next at (10,40) the step is (-1,1), which gives (51,19).
    const QPoint behind =
        Pixel(first) - QPoint(next.x() > first.x() ? 1 : -1, next.y() > first.y() ? 1 : -1);
    EXPECT_TRUE(HasColour(surface, behind, foreground))
        << "dot at (" << polyline[0].x() << "," << polyline[0].y() << ")";
  }

  for (const Piece& segment : SampleSegments()) {
    const QPointF a = box.toDevice(segment.from);
    const QPointF b = box.toDevice(segment.to);
    const int width = WidthAcross(surface, a, b, foreground);
    const std::string name = "segment to (" + std::to_string(int(segment.to.x())) + "," +
                             std::to_string(int(segment.to.y())) + ")";
    // A line one pixel wide shows exactly one pixel across its main axis at any slope; only wider
    // ones need the slanted bound.
    if (segmentWidth == 1) {
      EXPECT_EQ(width, 1) << name;
    } else {
      EXPECT_GE(width, segmentWidth) << name;
      EXPECT_LE(width, MostAcross(a, b, segmentWidth)) << name;
    }
    // The label's text lies right of and below the end point it names; its
    // glyphs are smoothed, so any dark pixel counts as ink.
    int inked = 0;
    const QPoint corner = Pixel(b);
    for (int y = corner.y() + 2; y < corner.y() + 14; ++y) {
      for (int x = corner.x() + 2; x < corner.x() + 40; ++x) {
        const QPoint p(x, y);
        // contains() has to come first, as pixel() needs a position inside the image. Positions
        // beyond the edge add no ink.
        inked += surface.rect().contains(p) && qGray(surface.pixel(p)) < 128 ? 1 : 0;
      }
    }
    EXPECT_GE(inked, 20) << "label of " << name;
  }
}

TEST(Form1, OneClickDrawsAndListsTheSampleSet) {
  ShownForm shown;
  Form1& form = shown.form;
  QTest::mouseClick(&form.CmdQuorvex, Qt::LeftButton);
  EXPECT_EQ(Items(form.List1), expected_run::ListEntriesOf(expected_run::kOneRun));
  // The run starts at width 1 and leaves 3 behind, which is why the segments of a second run come
  // out wide.
  EXPECT_EQ(form.PicDraw.drawWidth(), 3);
  ExpectSampleSetPicture(form, 1);
}

TEST(Form1, SecondClickAppendsAgainAndDrawsSegmentsWide) {
  ShownForm shown;
  Form1& form = shown.form;
  QTest::mouseClick(&form.CmdQuorvex, Qt::LeftButton);
  QTest::mouseClick(&form.CmdQuorvex, Qt::LeftButton);
  const std::vector<std::string> once = expected_run::ListEntriesOf(expected_run::kOneRun);
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(Items(form.List1), twice);
  ExpectSampleSetPicture(form, 3);
}

struct ScrollCase {
  const char* name;
  double share;  // of the vertical scroll bar's range
};

// The list lays its rows out as rows of one height; it must look and scroll
// exactly as a list that measures every row does.
TEST(Form1, ListLooksAndScrollsAsWhenEveryRowIsMeasured) {
  ShownForm shown;
  Form1& form = shown.form;
  for (int i = 0; i < 3; ++i) QTest::mouseClick(&form.CmdQuorvex, Qt::LeftButton);
  ASSERT_EQ(form.List1.count(), 3 * 49);
  // The loop below switches this setting, so it is checked first that the form itself turns it on.
  ASSERT_TRUE(form.List1.uniformItemSizes());
  QScrollBar& bar = *form.List1.verticalScrollBar();
  const ScrollCase cases[] = {{"top", 0}, {"middle", 0.5}, {"bottom", 1}};
  for (const ScrollCase& c : cases) {
    std::vector<QImage> looks;
    std::vector<int> ranges;
    for (const bool uniform : {true, false}) {
      form.List1.setUniformItemSizes(uniform);
      // Lays the rows out again under the changed setting before the range is read; the scroll
      // position is then taken from that layout's own maximum.
      form.List1.doItemsLayout();
      QApplication::processEvents();
      bar.setValue(static_cast<int>(c.share * bar.maximum()));
      QApplication::processEvents();
      looks.push_back(form.List1.grab().toImage());
      ranges.push_back(bar.maximum());
    }
    // Puts the form's own setting back for the check of the last row after the loop.
    form.List1.setUniformItemSizes(true);
    EXPECT_EQ(ranges[0], ranges[1]) << c.name;
    // With a range of 0 the three scroll positions would be the same and the comparison would show
    // little.
    EXPECT_GT(ranges[0], 0) << c.name;
    EXPECT_EQ(looks[0], looks[1]) << c.name;
  }
  form.List1.doItemsLayout();
  form.List1.scrollToBottom();
  QApplication::processEvents();
  const QRect last = form.List1.visualItemRect(form.List1.item(form.List1.count() - 1));
  EXPECT_TRUE(form.List1.viewport()->rect().contains(last)) << "the last row is not shown";
}

TEST(Form1, ResizingMovesNothingAndThePictureSurvives) {
  ShownForm shown;
  Form1& form = shown.form;
  QTest::mouseClick(&form.CmdQuorvex, Qt::LeftButton);
  const QImage before = Surface(form.PicDraw);
  const QRect geometries[] = {form.PicDraw.geometry(), form.CmdQuorvex.geometry(),
                              form.List1.geometry()};
  // The starting size comes last, so the picture comparisons below run at the size at which it was
  // drawn.
  for (const QSize size : {QSize(1200, 900), QSize(400, 300), QSize(892, 661)}) {
    form.resize(size);
    QApplication::processEvents();
    EXPECT_EQ(form.PicDraw.geometry(), geometries[0]) << size.width() << "x" << size.height();
    EXPECT_EQ(form.CmdQuorvex.geometry(), geometries[1]) << size.width() << "x" << size.height();
    EXPECT_EQ(form.List1.geometry(), geometries[2]) << size.width() << "x" << size.height();
  }
  // Forces a paint event, so a picture that was not kept by the box would be lost here.
  form.PicDraw.repaint();
  EXPECT_EQ(Surface(form.PicDraw), before) << "after a repaint";
  form.hide();
  QApplication::processEvents();
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(Surface(form.PicDraw), before) << "after hide and show";
}

}  // namespace

int main(int argc, char** argv) {
  // Without a display, as when tests are listed during a build, use the
  // offscreen platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
    // Must precede the QApplication, whose constructor picks the platform.
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // Widgets need a living QApplication, so it is made before the tests run and outlives them.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
