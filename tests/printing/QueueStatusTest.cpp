// SPDX-License-Identifier: Apache-2.0
#include "printing/cups/QueueStatus.h"

#include <gtest/gtest.h>

#include "CupsTestQueues.h"

namespace printagent {
namespace {

using Readiness = QueueStatus::Readiness;

// Checks how a queue's state, its reasons and its accepting flag are reduced to one readiness,
// first from plain values and then from the CUPS test queues. Offline outranks paused: a stopped
// queue that is both paused and offline counts as offline.
TEST(QueueStatusTest, ReadinessFromTheQueuesAttributes) {
  const struct {
    int state;
    std::vector<std::string> reasons;
    bool accepting;
    Readiness readiness;
  } cases[] = {
      {3, {"none"}, true, Readiness::ready},
      {4, {"media-low-report"}, true, Readiness::ready},
      {5, {"paused"}, true, Readiness::paused},
      {3, {"none"}, false, Readiness::paused},
      {5, {"none"}, true, Readiness::paused},
      {3, {"offline-report"}, true, Readiness::offline},
      {5, {"paused", "offline-report"}, false, Readiness::offline},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QueueStatus::fromAttributes(c.state, c.reasons, c.accepting), c.readiness)
        << c.state << " " << c.reasons.back() << " " << c.accepting;
  }
}

class QueueStatusCupsTest : public test::CupsQueuesTest {};

TEST_F(QueueStatusCupsTest, AsksTheServerAboutEachName) {
  // The answers come in the order of the names. A name that cannot exist gets notFound without
  // failing the whole query, and "label" finds the queue "Label" despite its case.
  const auto readiness = QueueStatus::query({"Office", "NoSuchQueue", "label", "a/b", ""});
  ASSERT_TRUE(readiness);
  EXPECT_EQ(*readiness,
            (std::vector<Readiness>{Readiness::ready, Readiness::notFound, Readiness::ready,
                                    Readiness::notFound, Readiness::notFound}));
}

}  // namespace
}  // namespace printagent
