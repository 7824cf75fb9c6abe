/*
 * Runs the demonstration against a recording host that serves as both the drawing area and the
 * list box, and compares its log with the expected run. One object plays both roles, so the log
 * also fixes the order of calls across the two controls. The same expected log serves a first run,
 * a repeated run and runs cut short by a host exception. A last test calls the polyline listing
 * directly with empty and oversized input.
 */
#include "demo/demonstration.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "geometry/number_text.h"
#include "tests/demo/expected_run.h"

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
    // Recording comes first, so an append that throws leaves `items` as it was.
    record("AppendItem " + text);
    items.push_back(text);
  }

 private:
  int calls_ = 0;
  void record(const std::string& call) {
    // The counter goes up before the test, so the first call is number 1 and a `failAt` of 0 never
    // matches. A failing call throws before it is logged, which leaves failAt - 1 entries.
    if (++calls_ == failAt) throw HostFailure("host failed at call " + std::to_string(calls_));
    log.push_back(call);
  }
};

TEST(Demonstration, FirstRunDrawsAndListsTheSampleSet) {
  RecordingHost host;
  demo::RunDemonstration(host, host);
  EXPECT_EQ(host.log, expected_run::kOneRun);
  ASSERT_EQ(host.items.size(), 49u);
  EXPECT_EQ(host.items, expected_run::ListEntriesOf(expected_run::kOneRun));
  EXPECT_EQ(host.items[0], " LineSegment.pts(0) x-y :40 , 15");
  // 24 segment entries, a separator and the heading polyline_ 0 come first, so index 26 is the
  // first vertex.
  EXPECT_EQ(host.items[26], "pt_0 x= 4 y= 5");
}

TEST(Demonstration, SecondRunRepeatsItself) {
  RecordingHost host;
  demo::RunDemonstration(host, host);
  demo::RunDemonstration(host, host);
  std::vector<std::string> twice = expected_run::kOneRun;
  twice.insert(twice.end(), expected_run::kOneRun.begin(), expected_run::kOneRun.end());
  EXPECT_EQ(host.log, twice);
  EXPECT_EQ(host.items.size(), 98u);
}

// Gives the 1-based position of the first entry equal to `call`, or -1, which the ASSERT_GT below
// rejects. It cannot find a later repeat, so the case for the last separator uses the log's size,
// 91, instead.
int CallNumberOf(const std::string& call) {
  for (std::size_t i = 0; i < expected_run::kOneRun.size(); ++i) {
    if (expected_run::kOneRun[i] == call) return static_cast<int>(i) + 1;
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
      {"the last separator", static_cast<int>(expected_run::kOneRun.size())},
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
    const std::vector<std::string> before(expected_run::kOneRun.begin(),
                                          expected_run::kOneRun.begin() + (c.failAt - 1));
    // A host that throws at call 4 must show exactly the three entries before it: nothing
    // reordered, and no further call once the exception is on its way.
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
  // The heading is listed before the exception. The separator that precedes polyline_ 0 in a full
  // run is absent here, so it must come from the caller of this function.
  EXPECT_EQ(overflowHost.log, std::vector<std::string>{"AppendItem polyline_ 0"});
}

}  // namespace
