// One output written a part at a time: the writers format each part (a run
// of consecutive polylines, numbered on from the lines before it by
// Drawing::firstIndex), and the format's framing (CSV's header, a GeoJSON
// FeatureCollection's opening, separators and close) is written once, so
// that the bytes are those of the whole drawing written at once.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "io/formats.h"
#include "io/table/drawing.h"
#include "io/table/segment_table.h"

namespace io::partition {

// Whether `format` can be written a part at a time (the text formats whose
// text is a header, the lines one after another, and a close).
bool WritesInParts(Format format);

class OrderedOutput {
 public:
  // `dimensions` says which of Z and M there are and the CRS; kept by
  // reference.
  OrderedOutput(Format format, const SegmentTable& dimensions,
                std::function<void(std::string_view)> sink);
  // The part's lines follow those written so far; its firstIndex is set here.
  void write(Drawing part);
  // The close; nothing may be written after it.
  void finish();
  std::size_t linesWritten() const { return lines_; }

 private:
  Format format_;
  std::function<void(std::string_view)> sink_;
  std::string header_, footer_;
  std::string_view separator_;
  std::string text_;
  std::size_t lines_ = 0;
  bool begun_ = false;
};

}  // namespace io::partition
