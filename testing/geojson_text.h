// GeoJSON text for the tests' fixtures: a FeatureCollection of LineStrings,
// each feature its properties (JSON members) and its coordinates
// ("[0,0],[1,0]").
#pragma once

#include <string>
#include <vector>

namespace tool_test {

struct Feature {
  std::string properties;
  std::string coordinates;
};

inline std::string Collection(const std::vector<Feature>& features) {
  std::string text = R"({"type":"FeatureCollection","features":[)";
  for (std::size_t i = 0; i < features.size(); ++i) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely about "x" + text.
    if (i) text += ',';
    text += R"({"type":"Feature","properties":{)";
    text += features[i].properties;
    text += R"(},"geometry":{"type":"LineString","coordinates":[)";
    text += features[i].coordinates;
    text += "]}}";
  }
  return text + "]}\n";
}

}  // namespace tool_test
