// The expected demonstration: every control operation of one run
// on a fresh window, in order, as the recording test host writes them.
#pragma once

#include <string>
#include <vector>

namespace expected_run {

// Every operation of one run on a fresh window, in order.
inline const std::vector<std::string> kOneRun = {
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

// Derives the list box's contents from a log of operations by keeping the AppendItem entries, in
// order, without their prefix. The first-run test compares the result with the items the host
// stored, so the list is checked without a second table that would have to be kept in step with
// kOneRun. For kOneRun it gives 49 entries: 24 for the segments, 5 separators, 4 polyline headings
// and 16 vertices.
inline std::vector<std::string> ListEntriesOf(const std::vector<std::string>& log) {
  std::vector<std::string> entries;
  // Must match what the recording host writes before the text, including the one space at the end.
  // Any further space belongs to the text itself.
  const std::string prefix = "AppendItem ";
  for (const std::string& call : log) {
    // rfind with position 0 can match only at the very start, so it is a plain prefix test that
    // does not search the rest of the string. Cutting 11 characters from "AppendItem
    // LineSegment.pts(0) x-y :40 , 15" leaves " LineSegment.pts(0) x-y :40 , 15", its leading
    // space kept. An empty text would give an empty entry, since substr accepts a start equal to
    // the length.
    if (call.rfind(prefix, 0) == 0) entries.push_back(call.substr(prefix.size()));
  }
  // Empty when the log holds no AppendItem, as for a run that fails at its first call.
  return entries;
}

}  // namespace expected_run
