// SPDX-License-Identifier: Apache-2.0
#include "printing/jobs/PrintJobQueue.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <future>
#include <memory>

#include "CupsTestQueues.h"
#include "PdfTestFiles.h"
#include "platform/Base64.h"
#include "printing/PDFPrinter.h"
#include "printing/worker/PrintWorkerProcess.h"

namespace printagent {
namespace {

// Runs PrintJobQueue with real worker processes and checks how jobs end: printed, killed for
// taking too long, canceled, or dropped without a word. A test makes one worker hang by putting
// that job's title in an environment variable, which TearDown clears so that it cannot reach the
// next test. Most jobs come from job(), whose future tells the endings apart: it yields whether
// the job printed, or throws when the job was discarded without its callback being called.
class PrintJobQueueTest : public test::CupsQueuesTest {
 protected:
  void TearDown() override { ::unsetenv("PRINT_AGENT_TEST_WORKER_FAULT"); }

  static PrintWorkerLimits shortWallClock() {
    PrintWorkerLimits limits;
    // Only the time limit changes, so that a hung worker is ended after one second; an ordinary
    // one-page job has to finish within the same second.
    limits.wallClock = std::chrono::seconds(1);
    return limits;
  }

  // A job on Office whose end fulfils the returned future; a job dropped unrun breaks it.
  static PrintJobQueue::Job job(const std::string& title, std::future<bool>& ended) {
    // A promise cannot be copied, so the callback shares it. When the last copy of the callback is
    // destroyed uncalled, the promise goes with it and the future throws std::future_error.
    auto promise = std::make_shared<std::promise<bool>>();
    ended = promise->get_future();
    PrintJobQueue::Job job;
    job.job.printer = PDFPrinter::create("Office");
    job.job.title = title;
    job.job.document.bytes = encodeBase64(test::makePdf({{612, 792}}));
    job.ended = [promise](const PrintWorkerResult& result) { promise->set_value(result.printed); };
    return job;
  }
};

TEST_F(PrintJobQueueTest, AWorkerPastItsTimeIsKilledAndTheNextJobPrints) {
  PrintJobQueue queue(shortWallClock(), PrintWorkerProcess::executable());
  const std::string stuck = uniqueTitle("stuck");
  const std::string next = uniqueTitle("next");
  ::setenv("PRINT_AGENT_TEST_WORKER_FAULT", ("hang:" + stuck).c_str(), 1);
  std::future<bool> stuckEnded, nextEnded;
  queue.add(job(stuck, stuckEnded));
  // Both jobs are for Office, so this one can only start once the stuck one has been ended.
  queue.add(job(next, nextEnded));

  // Blocks until the time limit has ended the worker; a job killed this way is still reported, as
  // not printed.
  EXPECT_FALSE(stuckEnded.get());
  EXPECT_TRUE(nextEnded.get());
  EXPECT_FALSE(cupsHasJobTitled(stuck));
  EXPECT_TRUE(waitForOutput("Office", next).has_value());
}

TEST_F(PrintJobQueueTest, StopKillsTheRunningWorkerAndDropsQueuedJobsUntold) {
  auto queue =
      std::make_unique<PrintJobQueue>(PrintWorkerLimits{}, PrintWorkerProcess::executable());
  const std::string stuck = uniqueTitle("stuck");
  ::setenv("PRINT_AGENT_TEST_WORKER_FAULT", ("hang:" + stuck).c_str(), 1);
  int endedCalls = 0;
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watched = held;
  for (const std::string& title : {stuck, uniqueTitle("queued")}) {
    PrintJobQueue::Job next;
    next.job.printer = PDFPrinter::create("Office");
    next.job.title = title;
    next.job.document.bytes = encodeBase64(test::makePdf({{612, 792}}));
    // Each callback holds a share of held, so watched expires only when the callbacks of both jobs
    // have been destroyed.
    next.ended = [&endedCalls, held](const PrintWorkerResult&) { ++endedCalls; };
    queue->add(std::move(next));
  }
  held.reset();

  queue->stop();  // returns although the running worker would never end by itself
  // Neither the running job nor the waiting one is reported after stop(). The callbacks refer to a
  // local counter, so a late call would be a problem for the caller too.
  EXPECT_EQ(endedCalls, 0);
  EXPECT_TRUE(watched.expired());
  EXPECT_FALSE(cupsHasJobTitled(stuck));
  std::future<bool> late;
  queue->add(job(uniqueTitle("late"), late));
  // The queue discards the job instead of keeping it, which breaks the promise; if it were merely
  // held, get() would block forever.
  EXPECT_THROW(late.get(), std::future_error) << "a job added after stop() ran";
}

TEST_F(PrintJobQueueTest, CancelTakesAWaitingJobOutAndKillsTheRunningOne) {
  PrintJobQueue queue(PrintWorkerLimits{}, PrintWorkerProcess::executable());
  const std::string stuck = uniqueTitle("stuck");
  ::setenv("PRINT_AGENT_TEST_WORKER_FAULT", ("hang:" + stuck).c_str(), 1);
  auto stuckResult = std::make_shared<std::promise<PrintWorkerResult>>();
  std::future<PrintWorkerResult> stuckEnded = stuckResult->get_future();
  std::future<bool> waitingEnded;
  // The future stored here is replaced when the second job is made, and the callback is replaced
  // below, because this test needs the whole result and not just the flag.
  PrintJobQueue::Job first = job(stuck, waitingEnded);
  // cancel() finds jobs by this id, so the two need different ones.
  first.id = 1;
  first.ended = [stuckResult](const PrintWorkerResult& result) { stuckResult->set_value(result); };
  PrintJobQueue::Job second = job(uniqueTitle("waiting"), waitingEnded);
  second.id = 2;
  queue.add(std::move(first));
  queue.add(std::move(second));

  // The second waits behind a worker that never ends: it is taken out, untold.
  EXPECT_EQ(queue.cancel(2), PrintJobQueue::Cancel::removed);
  // Taking the job out also destroys its callback, so the future throws instead of waiting.
  EXPECT_THROW(waitingEnded.get(), std::future_error);
  EXPECT_EQ(queue.cancel(2), PrintJobQueue::Cancel::unknown);

  // The first may not have started yet; once running, its worker is killed and it ends
  // canceled, with nothing at CUPS.
  const PrintJobQueue::Cancel firstCancel = queue.cancel(1);
  ASSERT_NE(firstCancel, PrintJobQueue::Cancel::unknown);
  // Only a job whose worker was running reports an end. If it was taken out before starting, its
  // callback is never called and there is no result to read.
  if (firstCancel == PrintJobQueue::Cancel::stopping) {
    // Waits for the end to be reported, so the checks after this block run when the worker is
    // done.
    const PrintWorkerResult result = stuckEnded.get();
    EXPECT_FALSE(result.printed);
    EXPECT_EQ(result.failure, PrintFailure::canceled);
  }
  EXPECT_FALSE(cupsHasJobTitled(stuck));
  EXPECT_EQ(queue.cancel(1), PrintJobQueue::Cancel::unknown);
}

// A document that takes long on one printer holds up that printer's later jobs only: another
// printer's job is prepared beside it.
TEST_F(PrintJobQueueTest, PrintersRunSideBySideWhileEachKeepsItsOrder) {
  // The last argument has to allow two workers at once: one is taken up by the hung Office job
  // while Label's job runs.
  PrintJobQueue queue(PrintWorkerLimits{}, PrintWorkerProcess::executable(), 2);
  const std::string stuck = uniqueTitle("stuck");
  ::setenv("PRINT_AGENT_TEST_WORKER_FAULT", ("hang:" + stuck).c_str(), 1);
  std::future<bool> stuckEnded, behindEnded, otherEnded;
  PrintJobQueue::Job first = job(stuck, stuckEnded);
  first.id = 1;
  queue.add(std::move(first));
  queue.add(job(uniqueTitle("behind"), behindEnded));
  PrintJobQueue::Job other = job(uniqueTitle("other"), otherEnded);
  // job() always picks Office, so the printer is changed before the job is added.
  other.job.printer = PDFPrinter::create("Label");
  queue.add(std::move(other));

  EXPECT_TRUE(otherEnded.get());
  // A wait of zero only looks: timeout means that the job has not ended, although the Label job
  // added last already has.
  EXPECT_EQ(stuckEnded.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(behindEnded.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  // Ending the hung worker frees Office, after which the job behind it can print.
  ASSERT_EQ(queue.cancel(1), PrintJobQueue::Cancel::stopping);
  EXPECT_FALSE(stuckEnded.get());
  EXPECT_TRUE(behindEnded.get());
}

}  // namespace
}  // namespace printagent
