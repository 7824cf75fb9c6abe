/*
 * Checks that geometry::MakePoint puts its arguments into x, y and z, in order and unaltered. One
 * test compares bit patterns, because a NaN never equals itself and -0 equals 0 as floats; the
 * other passes plain integers and compares values.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "geometry/geometry.h"

namespace {

TEST(MakePoint, CopiesEachValueBitForBit) {
  const std::uint32_t patterns[] = {
      0x42480000u,  // 50
      0x80000000u,  // -0
      0x7FC12345u,  // quiet NaN with a payload
      0xFFC00001u,  // negative quiet NaN with a payload
      0x7F800001u,  // signalling NaN
      0x7F800000u,  // infinity
      0xFF800000u,  // minus infinity
      0x00000001u,  // smallest subnormal
  };
  for (const std::uint32_t bits : patterns) {
    const float x = std::bit_cast<float>(bits);
    // Flipping one low bit gives each coordinate its own pattern, so swapped ones show: 0x42480000
    // becomes 0x42480002 for y and 0x42480004 for z.
    const float y = std::bit_cast<float>(bits ^ 0x00000002u);
    const float z = std::bit_cast<float>(bits ^ 0x00000004u);
    const geometry::Point3D p = geometry::MakePoint(x, y, z);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(p.x), bits) << std::hex << bits;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(p.y), bits ^ 2u) << std::hex << bits;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(p.z), bits ^ 4u) << std::hex << bits;
  }
}

TEST(MakePoint, PlainValuesInOrder) {
  const geometry::Point3D p = geometry::MakePoint(50, 10, 0);
  EXPECT_EQ(p.x, 50.0f);
  EXPECT_EQ(p.y, 10.0f);
  EXPECT_EQ(p.z, 0.0f);
}

}  // namespace
