// Placement arithmetic shared by extraction and short detection: exact quarter turns, mirroring
// before rotation, composition, and saturation at the ends of the coordinate range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "base/placement.hpp"
#include "base/saturating.hpp"

using namespace kavro;

namespace {
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
}  // namespace

TEST(Placement, QuarterTurnsAreExact) {
  struct Case {
    double degrees;
    double c, s;
  };
  for (const Case& t : std::vector<Case>{{0, 1, 0}, {90, 0, 1}, {180, -1, 0}, {270, 0, -1}, {360, 1, 0},
                                         {450, 0, 1}, {-90, 0, -1}, {-180, -1, 0}, {-270, 0, 1}, {720, 1, 0}}) {
    EXPECT_EQ(cos_sin(t.degrees), (std::pair{t.c, t.s})) << t.degrees;
    EXPECT_TRUE(on_right_angle(t.degrees)) << t.degrees;
  }
  // A quarter turn moves a point by whole units even far from the origin, where cos(pi/2) would not.
  const std::int64_t far = std::int64_t{1} << 53;
  EXPECT_EQ(Rotation(90, false).apply(far, 0), (std::pair<std::int64_t, std::int64_t>{0, far}));
  EXPECT_EQ(Rotation(270, false).apply(3, far), (std::pair<std::int64_t, std::int64_t>{far, -3}));
  EXPECT_EQ(Rotation(90, false).apply_exact(1e6, 0.25), (std::pair{-0.25, 1e6}));
}

TEST(Placement, OtherAnglesAndNonFiniteAngles) {
  const auto [c, s] = cos_sin(30.0);
  EXPECT_DOUBLE_EQ(c, std::sqrt(3.0) / 2);
  EXPECT_DOUBLE_EQ(s, 0.5);
  EXPECT_FALSE(on_right_angle(45.0));
  EXPECT_FALSE(on_right_angle(std::nan("")));
  EXPECT_FALSE(on_right_angle(std::numeric_limits<double>::infinity()));
  const auto [nc, ns] = cos_sin(std::nan(""));
  EXPECT_TRUE(std::isnan(nc) && std::isnan(ns));
}

TEST(Placement, MirrorBeforeRotation) {
  // Mirrored about x, then turned a quarter: (x, y) -> (x, -y) -> (y, x).
  EXPECT_EQ(Rotation(90, true).apply(5, 2), (std::pair<std::int64_t, std::int64_t>{2, 5}));
  EXPECT_EQ(Rotation(0, true).apply(5, 2), (std::pair<std::int64_t, std::int64_t>{5, -2}));
  EXPECT_EQ(Rotation(InstanceTransform{0, 0, 180, true}).apply(5, 2), (std::pair<std::int64_t, std::int64_t>{-5, 2}));
}

TEST(Placement, CompositionIsAssociativeOnTheGrid) {
  const std::vector<InstanceTransform> transforms = {
      {0, 0, 0, false}, {10, -4, 90, false}, {-7, 3, 180, true}, {100, 25, 270, true}, {3, 3, 90, true}};
  for (const auto& a : transforms)
    for (const auto& b : transforms)
      for (const auto& c : transforms) EXPECT_EQ(compose(compose(a, b), c), compose(a, compose(b, c)));
}

TEST(Placement, RotationsComposeIntoOneTurn) {
  EXPECT_EQ(compose_rotation(300, false, 100), 40.0);
  EXPECT_EQ(compose_rotation(300, true, 100), 200.0);  // a mirror turns the inner angle the other way
  EXPECT_EQ(compose_rotation(0, true, 90), 270.0);
}

TEST(Saturating, SticksAtTheEndsOfTheRange) {
  constexpr std::uint64_t kUMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(saturating_add(std::uint64_t{2}, std::uint64_t{3}), 5u);
  EXPECT_EQ(saturating_add(kUMax - 1, std::uint64_t{1}), kUMax);
  EXPECT_EQ(saturating_add(kUMax, std::uint64_t{5}), kUMax);
  EXPECT_EQ(saturating_multiply(std::uint64_t{1} << 32, std::uint64_t{1} << 31), std::uint64_t{1} << 63);
  EXPECT_EQ(saturating_multiply(std::uint64_t{1} << 32, std::uint64_t{1} << 32), kUMax);
  EXPECT_EQ(saturating_multiply(kUMax, std::uint64_t{0}), 0u);

  EXPECT_EQ(saturating_add(std::int64_t{-5}, std::int64_t{3}), -2);
  EXPECT_EQ(saturating_add(kMax, std::int64_t{1}), kMax);
  EXPECT_EQ(saturating_add(std::int64_t{1}, kMax), kMax);
  EXPECT_EQ(saturating_add(kMin, std::int64_t{-1}), kMin);
  EXPECT_EQ(saturating_add(std::int64_t{-1}, kMin), kMin);
  EXPECT_EQ(saturating_add(kMax, kMin), -1);
  // Placement offsets saturate the same way.
  EXPECT_EQ(compose({kMax - 1, kMin + 1, 0, false}, {10, -10, 0, false}), (InstanceTransform{kMax, kMin, 0, false}));
}
