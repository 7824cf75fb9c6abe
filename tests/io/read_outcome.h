// A reader's result as one line of text, so that a table of cases states
// what it expects readably: each segment as "FEATURE:x0 y0,x1 y1" (FEATURE the
// input feature's id), then "z=..." and "m=..." per end where the table has
// them, "skipped=" and what the reader skipped, or "error: " and the message
// of the InputError.
#pragma once

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "io/table/read_result.h"

namespace io_test {

inline std::string Numbers(const std::vector<double>& values) {
  std::ostringstream out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out << ' ';
    if (std::isnan(values[i])) {
      out << "nan";
    } else {
      out << values[i];
    }
  }
  return out.str();
}

inline std::string Describe(const io::SegmentTable& table) {
  std::ostringstream out;
  for (std::size_t s = 0; s < table.segments.size(); ++s) {
    const auto& p = table.segments[s].pts;
    if (s > 0) out << " | ";
    out << table.featureIds[table.feature[s]] << ':' << p[0].x << ' ' << p[0].y << ',' << p[1].x
        << ' ' << p[1].y;
  }
  if (table.hasZ) out << " z=" << Numbers(table.z);
  if (table.hasM) out << " m=" << Numbers(table.m);
  return out.str();
}

inline std::string Outcome(const std::function<io::ReadResult()>& read) {
  try {
    const io::ReadResult result = read();
    std::string text = Describe(result.table);
    if (!result.skipped.empty()) text += " skipped=" + result.skipped.summary();
    return text;
  } catch (const io::InputError& error) {
    return std::string("error: ") + error.what();
  }
}

}  // namespace io_test
