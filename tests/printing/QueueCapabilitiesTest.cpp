// SPDX-License-Identifier: Apache-2.0
#include "printing/cups/QueueCapabilities.h"

#include <gtest/gtest.h>

#include "CupsTestQueues.h"

namespace printagent {
namespace {

// Checks that job options are compared correctly with what a queue can do, and that those
// capabilities can be read from CUPS. The table uses two hand-made queues and needs no server;
// checkJobOptions returns an empty string to accept a job or the exact message that refuses it.
// The second test queries the CUPS test queues instead.
TEST(QueueCapabilitiesTest, ChecksOptionsAgainstTheQueue) {
  // The fields are the highest number of copies, the supported sides and whether page ranges work.
  const QueueCapabilities simplex{1, {"one-sided"}, false};
  const QueueCapabilities longEdge{99, {"one-sided", "two-sided-long-edge"}, true};
  // The limits are inclusive, so 99 copies pass on the second queue, and 0 copies get the same
  // message as too many. Empty sides ask for nothing and pass. The raw case uses the queue that
  // does support page ranges, so its refusal comes from the raw flag alone.
  const struct {
    const char* name;
    JobOptions options;
    QueueCapabilities capabilities;
    bool raw;
    std::string message;
  } cases[] = {
      {"defaults", {}, simplex, false, ""},
      {"all supported", {99, "two-sided-long-edge", {{1, 2}}}, longEdge, false, ""},
      {"one-sided named", {1, "one-sided", {}}, simplex, true, ""},
      {"too many copies",
       {2, "", {}},
       simplex,
       false,
       "At most 1 copies are supported by this printer"},
      {"no copies",
       {0, "", {}},
       longEdge,
       false,
       "At most 99 copies are supported by this printer"},
      {"no two-sided mode",
       {1, "two-sided-long-edge", {}},
       simplex,
       false,
       "Two-sided printing is not supported by this printer (it supports: one-sided)"},
      {"the other edge only",
       {1, "two-sided-short-edge", {}},
       longEdge,
       false,
       "Two-sided printing on the short edge is not supported by this printer (it supports: "
       "one-sided, two-sided-long-edge)"},
      {"unknown sides",
       {1, "both", {}},
       simplex,
       false,
       "Sides \"both\" is not supported by this printer (it supports: one-sided)"},
      {"page ranges on a raw printer",
       {1, "", {{1, 1}}},
       longEdge,
       true,
       "Page ranges are not supported for raw printers"},
      {"page ranges unsupported",
       {1, "", {{1, 1}}},
       simplex,
       false,
       "Page ranges are not supported by this printer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkJobOptions(c.options, c.capabilities, c.raw), c.message) << c.name;
  }
}

class QueueCapabilitiesCupsTest : public test::CupsQueuesTest {};

TEST_F(QueueCapabilitiesCupsTest, AsksTheServer) {
  const auto office = QueueCapabilities::query("Office");
  ASSERT_TRUE(office);
  EXPECT_GT(office->maxCopies, 1);
  EXPECT_EQ(office->sides,
            (std::vector<std::string>{"one-sided", "two-sided-long-edge", "two-sided-short-edge"}));
  EXPECT_TRUE(office->pageRanges);
  const auto label = QueueCapabilities::query("Label");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->sides, std::vector<std::string>{"one-sided"});
  // An unknown queue gives no value rather than empty capabilities; so does a name with a slash,
  // which CUPS does not allow in queue names.
  EXPECT_FALSE(QueueCapabilities::query("NoSuchQueue"));
  EXPECT_FALSE(QueueCapabilities::query("a/b"));
}

}  // namespace
}  // namespace printagent
