// SPDX-License-Identifier: Apache-2.0
#include "server/http/OpenFileLimit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace printagent {
namespace {

// Checks planOpenFileLimit against a table of soft and hard limits, with 1024 connections wanted
// and 128 descriptors kept in reserve.
TEST(OpenFileLimitTest, RaisesTheSoftLimitOrFitsTheConnectionsUnderTheHardOne) {
  constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    std::uint64_t soft;
    std::uint64_t hard;
    std::uint64_t expectedSoft;
    std::size_t expectedConnections;
  };
  const Case cases[] = {
      {"soft limit already enough", 4096, 4096, 4096, 1024},
      {"soft limit raised to what is needed", 1024, 524288, 1152, 1024},
      {"no hard limit", 1024, kUnlimited, 1152, 1024},
      {"hard limit just enough", 1024, 1152, 1152, 1024},
      {"hard limit too low: fewer connections", 256, 1000, 1000, 872},
      {"hard limit below the reserve", 64, 100, 100, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The need is 1024 + 128 = 1152, so a soft limit of 1024 rises to that while 4096 stays. Under
    // a hard limit of 1000 the connections shrink to 1000 - 128 = 872; at 100, less than the
    // reserve, 50 are still expected.
    const OpenFileLimitPlan plan = planOpenFileLimit(c.soft, c.hard, 1024, 128);
    EXPECT_EQ(plan.soft, c.expectedSoft);
    EXPECT_EQ(plan.maxConnections, c.expectedConnections);
  }
}

}  // namespace
}  // namespace printagent
