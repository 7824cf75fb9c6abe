/*
 * Builds the table of the pieces that noding made, looking each up through the noding's origins
 * and end sources. NodedTable copies what belongs to ends and segments by these indices, works out
 * a Z where an end is a new point, and moves what belongs to features over whole. NodedGroups goes
 * through the same origins, so its groups line up with the new table's segments.
 */
#include "io/table/noded_table.h"

#include <cmath>
#include <utility>

namespace io {

namespace {

// The Z at `point` along `segment` from the Z of its two ends: NaN unless
// both are known.
double interpolatedZ(const geometry::Segment& segment, double z0, double z1,
                     const geometry::Coord& point) {
  if (std::isnan(z0) || std::isnan(z1)) return std::nan("");
  const double dx = segment.pts[1].x - segment.pts[0].x;
  const double dy = segment.pts[1].y - segment.pts[0].y;
  const double length2 = dx * dx + dy * dy;
  // Written as a negation so that a NaN length returns here as well as a zero one, before the
  // division.
  if (!(length2 > 0)) return z0;
  // The point's projection onto the segment: from (0, 0) to (10, 0) with Z 5 and 7, the point (4,
  // 0) has t = 40 / 100 = 0.4 and so Z 5.8.
  double t = ((point.x - segment.pts[0].x) * dx + (point.y - segment.pts[0].y) * dy) / length2;
  // A rounded crossing can lie slightly beyond an end; the clamp keeps its Z from being
  // extrapolated.
  t = std::fmin(1.0, std::fmax(0.0, t));
  return z0 + t * (z1 - z0);
}

}  // namespace

SegmentTable NodedTable(SegmentTable&& table, const geometry::NodedSegments& noded) {
  SegmentTable result;
  result.segments = noded.segments;
  result.hasZ = table.hasZ;
  result.hasM = table.hasM;
  const std::size_t ends = 2 * noded.size();
  if (table.hasZ) result.z.assign(ends, std::nan(""));
  // The loop sets no M for a new point, so this NaN is what stays there.
  if (table.hasM) result.m.assign(ends, std::nan(""));
  for (std::size_t e = 0; e < ends; ++e) {
    const std::size_t source = noded.endSources[e];
    if (source != geometry::NodedSegments::kNewPoint) {
      if (table.hasZ) result.z[e] = table.z[source];
      if (table.hasM) result.m[e] = table.m[source];
    } else if (table.hasZ) {
      const std::size_t origin = noded.origins[e / 2];
      // End e is point e % 2 of piece e / 2, but the Z runs along the whole input segment, whose
      // ends are 2 * origin and 2 * origin + 1.
      result.z[e] = interpolatedZ(table.segments[origin], table.z[2 * origin],
                                  table.z[2 * origin + 1], noded.segments[e / 2].pts[e % 2]);
    }
  }
  // A table of bare arrays has no features to carry.
  if (!table.feature.empty()) {
    result.feature.resize(noded.size());
    for (std::size_t i = 0; i < noded.size(); ++i) {
      result.feature[i] = table.feature[noded.origins[i]];
    }
  }
  // The feature positions copied above stay valid because the per-feature vectors move in
  // unchanged order.
  result.fields = std::move(table.fields);
  result.featureIds = std::move(table.featureIds);
  result.values = std::move(table.values);
  result.crsWkt = std::move(table.crsWkt);
  result.crsCode = std::move(table.crsCode);
  result.layer = std::move(table.layer);
  result.layers = std::move(table.layers);
  result.layerOfFeature = std::move(table.layerOfFeature);
  return result;
}

std::vector<std::uint32_t> NodedGroups(std::span<const std::uint32_t> groups,
                                       const geometry::NodedSegments& noded) {
  if (groups.empty()) return {};
  std::vector<std::uint32_t> result(noded.size());
  for (std::size_t i = 0; i < noded.size(); ++i) result[i] = groups[noded.origins[i]];
  return result;
}

}  // namespace io
