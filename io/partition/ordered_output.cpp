/*
 * Formats each part as a document of its own, then cuts off the header and footer learned in the
 * constructor from formatting a drawing without lines. Parts must arrive in output order, since
 * write numbers each one from the lines already written, and finish comes last.
 */
#include "io/partition/ordered_output.h"

#include <stdexcept>
#include <utility>

#include "io/writers.h"

namespace io::partition {

namespace {

// Has to match the end of the writer's text byte for byte, or the constructor throws.
constexpr std::string_view kGeoJsonClose = "\n]}\n";

}  // namespace

bool WritesInParts(Format format) {
  return format == Format::kWkt || format == Format::kCsv || format == Format::kGeoJson ||
         format == Format::kGeoJsonSeq;
}

OrderedOutput::OrderedOutput(Format format, const SegmentTable& dimensions,
                             std::function<void(std::string_view)> sink)
    : format_(format), sink_(std::move(sink)) {
  if (!WritesInParts(format)) {
    throw std::invalid_argument(std::string(FormatName(format)) +
                                " is not written a part at a time");
  }
  // The framing is what the writer gives for no lines at all; between parts
  // a GeoJSON collection's features are separated as within one.
  const geometry::JoinedLines none{{}, {}, {0}, {}, {}, {}};
  WritePolylines(format, Drawing{dimensions, none}, header_);
  if (format == Format::kGeoJson) {
    if (!header_.ends_with(kGeoJsonClose)) throw std::logic_error("unexpected GeoJSON framing");
    header_.resize(header_.size() - kGeoJsonClose.size());
    footer_ = kGeoJsonClose;
    separator_ = ",";
  }
}

void OrderedOutput::write(Drawing part) {
  // An empty part would otherwise send out a separator with no feature after it.
  if (part.lines.size() == 0) return;
  part.firstIndex = lines_;
  text_.clear();
  WritePolylines(format_, part, text_);
  if (!std::string_view(text_).starts_with(header_) ||
      !std::string_view(text_).ends_with(footer_)) {
    throw std::logic_error("a part's text is not framed as the whole output's");
  }
  // With a header of 20 bytes, a footer of 4 and a text of 100, the body is the 76 bytes from
  // offset 20.
  const std::string_view body = std::string_view(text_).substr(
      header_.size(), text_.size() - header_.size() - footer_.size());
  if (!begun_) {
    sink_(header_);
    begun_ = true;
  } else {
    sink_(separator_);
  }
  sink_(body);
  lines_ += part.lines.size();
}

void OrderedOutput::finish() {
  // With no lines written the header is still owed.
  if (!begun_) sink_(header_);
  begun_ = true;
  sink_(footer_);
}

}  // namespace io::partition
