#include "demo/demonstration.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "geometry/number_text.h"

namespace {

using geometry::NumberText;

// A failure of the host, as the run should pass it on.
struct HostFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Records every operation of both controls in one log, in call order, and
// fails the `failAt`-th operation (1-based; 0 never fails).
class RecordingHost : public demo::DrawingArea, public demo::ListBox {
 public:
  std::vector<std::string> log;
  std::vector<std::string> items;
  int failAt = 0;

  void SetScale(int left, int top, int right, int bottom) override {
    record("SetScale " + std::to_string(left) + " " + std::to_string(top) + " " +
           std::to_string(right) + " " + std::to_string(bottom));
  }
  void DrawLine(float x1, float y1, float x2, float y2) override {
    record("DrawLine " + NumberText(x1) + " " + NumberText(y1) + " " + NumberText(x2) + " " +
           NumberText(y2));
  }
  void DrawLineTo(float x, float y, demo::Colour colour) override {
    record("DrawLineTo " + NumberText(x) + " " + NumberText(y) + " " + std::to_string(colour));
  }
  void PlotPoint(float x, float y) override {
    record("PlotPoint " + NumberText(x) + " " + NumberText(y));
  }
  void PrintText(const std::string& text) override { record("PrintText " + text); }
  void SetLineWidth(int pixels) override { record("SetLineWidth " + std::to_string(pixels)); }
  void AppendItem(const std::string& text) override {
    record("AppendItem " + text);
    items.push_back(text);
  }

 private:
  int calls_ = 0;
  void record(const std::string& call) {
    if (++calls_ == failAt) throw HostFailure("host failed at call " + std::to_string(calls_));
    log.push_back(call);
  }
};

// The worked example: every operation of one run on a fresh window, in order.
const std::vector<std::string> kOneRun = {
    "SetScale 0 0 120 120",
    "DrawLine 40 15 30 18",
    "PrintText (30, 18)",
    "AppendItem  LineSegment.pts(0) x-y :40 , 15",
    "AppendItem  LineSegment.pts(1) x-y :30 , 18",
    "DrawLine 30 18 20 20",
    "PrintText (20, 20)",
    "AppendItem  LineSegment.pts(0) x-y :30 , 18",
    "AppendItem  LineSegment.pts(1) x-y :20 , 20",
    "DrawLine 0 8 5 12",
    "PrintText (5, 12)",
    "AppendItem  LineSegment.pts(0) x-y :0 , 8",
    "AppendItem  LineSegment.pts(1) x-y :5 , 12",
    "DrawLine 25 25 18 30",
    "PrintText (18, 30)",
    "AppendItem  LineSegment.pts(0) x-y :25 , 25",
    "AppendItem  LineSegment.pts(1) x-y :18 , 30",
    "DrawLine 20 20 25 25",
    "PrintText (25, 25)",
    "AppendItem  LineSegment.pts(0) x-y :20 , 20",
    "AppendItem  LineSegment.pts(1) x-y :25 , 25",
    "DrawLine 50 48 65 65",
    "PrintText (65, 65)",
    "AppendItem  LineSegment.pts(0) x-y :50 , 48",
    "AppendItem  LineSegment.pts(1) x-y :65 , 65",
    "DrawLine 4 5 0 8",
    "PrintText (0, 8)",
    "AppendItem  LineSegment.pts(0) x-y :4 , 5",
    "AppendItem  LineSegment.pts(1) x-y :0 , 8",
    "DrawLine 60 40 50 48",
    "PrintText (50, 48)",
    "AppendItem  LineSegment.pts(0) x-y :60 , 40",
    "AppendItem  LineSegment.pts(1) x-y :50 , 48",
    "DrawLine 90 90 80 80",
    "PrintText (80, 80)",
    "AppendItem  LineSegment.pts(0) x-y :90 , 90",
    "AppendItem  LineSegment.pts(1) x-y :80 , 80",
    "DrawLine 70 85 93 93",
    "PrintText (93, 93)",
    "AppendItem  LineSegment.pts(0) x-y :70 , 85",
    "AppendItem  LineSegment.pts(1) x-y :93 , 93",
    "DrawLine 50 10 40 15",
    "PrintText (40, 15)",
    "AppendItem  LineSegment.pts(0) x-y :50 , 10",
    "AppendItem  LineSegment.pts(1) x-y :40 , 15",
    "DrawLine 5 12 50 10",
    "PrintText (50, 10)",
    "AppendItem  LineSegment.pts(0) x-y :5 , 12",
    "AppendItem  LineSegment.pts(1) x-y :50 , 10",
    "SetLineWidth 3",
    "AppendItem ------------------------",
    "AppendItem polyline_ 0",
    "AppendItem pt_0 x= 4 y= 5",
    "PlotPoint 14 15",
    "AppendItem pt_1 x= 0 y= 8",
    "DrawLineTo 10 18 255",
    "AppendItem pt_2 x= 5 y= 12",
    "DrawLineTo 15 22 255",
    "AppendItem pt_3 x= 50 y= 10",
    "DrawLineTo 60 20 255",
    "AppendItem pt_4 x= 40 y= 15",
    "DrawLineTo 50 25 255",
    "AppendItem pt_5 x= 30 y= 18",
    "DrawLineTo 40 28 255",
    "AppendItem pt_6 x= 20 y= 20",
    "DrawLineTo 30 30 255",
    "AppendItem pt_7 x= 25 y= 25",
    "DrawLineTo 35 35 255",
    "AppendItem pt_8 x= 18 y= 30",
    "DrawLineTo 28 40 255",
    "AppendItem ------------------------",
    "AppendItem polyline_ 1",
    "AppendItem pt_0 x= 60 y= 40",
    "PlotPoint 70 50",
    "AppendItem pt_1 x= 50 y= 48",
    "DrawLineTo 60 58 255",
    "AppendItem pt_2 x= 65 y= 65",
    "DrawLineTo 75 75 255",
    "AppendItem ------------------------",
    "AppendItem polyline_ 2",
    "AppendItem pt_0 x= 90 y= 90",
    "PlotPoint 100 100",
    "AppendItem pt_1 x= 80 y= 80",
    "DrawLineTo 90 90 255",
    "AppendItem ------------------------",
    "AppendItem polyline_ 3",
    "AppendItem pt_0 x= 70 y= 85",
    "PlotPoint 80 95",
    "AppendItem pt_1 x= 93 y= 93",
    "DrawLineTo 103 103 255",
    "AppendItem ------------------------",
};

std::vector<std::string> ListEntriesOf(const std::vector<std::string>& log) {
  std::vector<std::string> entries;
  const std::string prefix = "AppendItem ";
  for (const std::string& call : log) {
    if (call.rfind(prefix, 0) == 0) entries.push_back(call.substr(prefix.size()));
  }
  return entries;
}

TEST(Demonstration, FirstRunIsTheWorkedExample) {
  RecordingHost host;
  demo::RunDemonstration(host, host);
  EXPECT_EQ(host.log, kOneRun);
  ASSERT_EQ(host.items.size(), 49u);
  EXPECT_EQ(host.items, ListEntriesOf(kOneRun));
  EXPECT_EQ(host.items[0], " LineSegment.pts(0) x-y :40 , 15");
  EXPECT_EQ(host.items[26], "pt_0 x= 4 y= 5");
}

TEST(Demonstration, SecondRunRepeatsItself) {
  RecordingHost host;
  demo::RunDemonstration(host, host);
  demo::RunDemonstration(host, host);
  std::vector<std::string> twice = kOneRun;
  twice.insert(twice.end(), kOneRun.begin(), kOneRun.end());
  EXPECT_EQ(host.log, twice);
  EXPECT_EQ(host.items.size(), 98u);
}

int CallNumberOf(const std::string& call) {
  for (std::size_t i = 0; i < kOneRun.size(); ++i) {
    if (kOneRun[i] == call) return static_cast<int>(i) + 1;
  }
  return -1;
}

struct FailureCase {
  const char* name;
  int failAt;  // 1-based number of the operation that throws
};

TEST(Demonstration, HostFailureEndsTheRunThereAndPassesOn) {
  const FailureCase cases[] = {
      {"the scale", 1},
      {"the first AppendItem", CallNumberOf("AppendItem  LineSegment.pts(0) x-y :40 , 15")},
      {"a PrintText", CallNumberOf("PrintText (0, 8)")},
      {"the line width", CallNumberOf("SetLineWidth 3")},
      {"the first PlotPoint", CallNumberOf("PlotPoint 14 15")},
      {"the last DrawLineTo", CallNumberOf("DrawLineTo 103 103 255")},
      {"the last separator", static_cast<int>(kOneRun.size())},
  };
  for (const FailureCase& c : cases) {
    ASSERT_GT(c.failAt, 0) << c.name;
    RecordingHost host;
    host.failAt = c.failAt;
    try {
      demo::RunDemonstration(host, host);
      ADD_FAILURE() << c.name << ": the run did not fail";
    } catch (const HostFailure& failure) {
      EXPECT_EQ(std::string(failure.what()), "host failed at call " + std::to_string(c.failAt))
          << c.name;
    }
    const std::vector<std::string> before(kOneRun.begin(), kOneRun.begin() + (c.failAt - 1));
    EXPECT_EQ(host.log, before) << c.name;
  }
}

TEST(Demonstration, PolylineListing) {
  RecordingHost host;
  demo::detail::listAndDrawPolylines({}, host, host);
  EXPECT_TRUE(host.log.empty()) << "no polyline, nothing listed or drawn, and no error";

  std::vector<geometry::Polyline> tooLong(1);
  tooLong[0].pts.resize(32769);  // upper bound 32768
  RecordingHost overflowHost;
  EXPECT_THROW(demo::detail::listAndDrawPolylines(tooLong, overflowHost, overflowHost),
               std::overflow_error);
  EXPECT_EQ(overflowHost.log, std::vector<std::string>{"AppendItem polyline_ 0"});
}

}  // namespace
