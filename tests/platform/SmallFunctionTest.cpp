// SPDX-License-Identifier: Apache-2.0
#include "platform/SmallFunction.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <utility>

namespace printagent {
namespace {

// A target small enough to stay in place and one that is not: each is called with its state,
// moved (the source ends up empty) and destroyed exactly once.
TEST(SmallFunction, CallsMovesAndDestroysSmallAndLargeTargets) {
  auto small = std::make_shared<int>(0);
  auto large = std::make_shared<int>(0);
  std::array<char, 64> padding{};
  {
    SmallFunction<int(int)> inPlace = [small](int add) { return *small += add; };
    SmallFunction<int(int)> allocated = [large, padding](int add) {
      return *large += add + padding[0];
    };
    EXPECT_EQ(inPlace(2), 2);
    EXPECT_EQ(allocated(3), 3);
    EXPECT_EQ(small.use_count(), 2);
    EXPECT_EQ(large.use_count(), 2);

    SmallFunction<int(int)> movedInPlace = std::move(inPlace);
    SmallFunction<int(int)> movedAllocated;
    movedAllocated = std::move(allocated);
    EXPECT_FALSE(inPlace);    // NOLINT(bugprone-use-after-move): moving empties the source
    EXPECT_FALSE(allocated);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(movedInPlace(1), 3);
    EXPECT_EQ(movedAllocated(1), 4);
    EXPECT_EQ(small.use_count(), 2);
    EXPECT_EQ(large.use_count(), 2);

    movedInPlace = nullptr;
    EXPECT_FALSE(movedInPlace);
    EXPECT_EQ(small.use_count(), 1);
  }
  EXPECT_EQ(large.use_count(), 1);
}

// A target whose destruction stores a new target into the same function (a callback that,
// as it is let go, schedules the next one) leaves that new target in place.
TEST(SmallFunction, ATargetMayRefillItsFunctionWhileBeingDestroyed) {
  struct Refill {
    SmallFunction<int()>* function = nullptr;
    ~Refill() {
      if (function) *function = [] { return 7; };
    }
  };
  SmallFunction<int()> function;
  auto holder = std::make_shared<Refill>();
  holder->function = &function;
  function = [holder = std::move(holder)] { return 1; };
  EXPECT_EQ(function(), 1);
  function = nullptr;
  ASSERT_TRUE(function);
  EXPECT_EQ(function(), 7);
}

}  // namespace
}  // namespace printagent
