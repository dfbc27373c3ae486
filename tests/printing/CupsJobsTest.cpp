// SPDX-License-Identifier: Apache-2.0
#include "printing/cups/CupsJobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "CupsTestQueues.h"
#include "printing/cups/CupsPrintInfo.h"
#include "printing/cups/QueueStatus.h"

namespace printagent {
namespace {

// A stopped queue of this test's own, removed afterwards: its jobs wait until canceled.
class CupsJobsTest : public test::CupsQueuesTest {
 protected:
  void SetUp() override {
    test::CupsQueuesTest::SetUp();
    // The base SetUp may have skipped or failed and still returns here; no queue must be made
    // then.
    if (IsSkipped() || HasFatalFailure()) return;
    queue_ = "Stopped" + std::to_string(::getpid());
    ASSERT_EQ(shell("lpadmin -p " + queue_ + " -E -v file:///dev/null"), 0);
    // Set before cupsdisable runs, so the queue is removed even when stopping it fails.
    added_ = true;
    ASSERT_EQ(shell("cupsdisable -r 'held for a test' " + queue_), 0);
  }
  void TearDown() override {
    if (added_) shell("lpadmin -x " + queue_);
  }

  static int shell(const std::string& command) {
    return std::system((command + " 2>/dev/null").c_str());
  }

  std::string queue_;
  bool added_ = false;
};

TEST_F(CupsJobsTest, AJobWaitingInAStoppedQueueIsCanceled) {
  // One answer per name is expected, in the order asked, including a name the server does not
  // have.
  const auto queues = QueueStatus::queryStates({queue_, "Office", "NoSuchQueue"});
  ASSERT_TRUE(queues);
  ASSERT_EQ(queues->size(), 3u);
  const QueueStatus::QueueState& stopped = (*queues)[0];
  EXPECT_EQ(stopped.readiness, QueueStatus::Readiness::paused);
  EXPECT_EQ(stopped.printerState, 5);
  // The text given to cupsdisable with -r must not turn up among the reasons.
  EXPECT_EQ(stopped.reasons, std::vector<std::string>{"paused"});
  // cupsdisable stops printing but not the taking of jobs, which is what lets the submission below
  // succeed.
  EXPECT_TRUE(stopped.acceptingJobs);
  EXPECT_EQ((*queues)[1].readiness, QueueStatus::Readiness::ready);
  EXPECT_TRUE((*queues)[1].reasons.empty());
  EXPECT_EQ((*queues)[2].readiness, QueueStatus::Readiness::notFound);

  int id = 0;
  CupsPrintInfo info(queue_);
  ASSERT_TRUE(
      info.submitRawJob(uniqueTitle("held"), "bytes", {}, [&id](int created) { id = created; }));
  ASSERT_GT(id, 0);
  // 999999 stands for a job CUPS does not have. It still gets an entry in its place, with state 0,
  // so results can be matched to ids by position.
  auto jobs = CupsJobs::query({id, 999999});
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 2u);
  EXPECT_EQ((*jobs)[0].id, id);
  EXPECT_EQ((*jobs)[0].state, 3);  // pending
  const std::vector<std::string>& reasons = (*jobs)[0].reasons;
  // "none" is the IPP keyword for having no reason, so it must not be passed on as if it were one.
  EXPECT_EQ(std::find(reasons.begin(), reasons.end(), "none"), reasons.end());
  EXPECT_EQ((*jobs)[1].id, 999999);
  EXPECT_EQ((*jobs)[1].state, 0);

  // True is expected both for a job still waiting and, below, for one already canceled, so a
  // caller may repeat the call.
  EXPECT_TRUE(CupsJobs::cancel(id));
  jobs = CupsJobs::query({id});
  ASSERT_TRUE(jobs);
  EXPECT_EQ(jobs->front().state, 7);  // canceled
  EXPECT_TRUE(CupsJobs::cancel(id));  // it has ended already
}

}  // namespace
}  // namespace printagent
