// SPDX-License-Identifier: Apache-2.0
#include "printing/cups/CupsEventFeed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>

#include "CupsTestQueues.h"
#include "printing/cups/CupsJobs.h"
#include "printing/cups/CupsPrintInfo.h"

namespace printagent {
namespace {

using namespace std::chrono_literals;

// CUPS job states.
constexpr int kPending = 3;
constexpr int kHeld = 4;
constexpr int kCanceled = 7;
constexpr int kCompleted = 9;

// A queue of this test's own that prints to nowhere, removed with its jobs afterwards.
class CupsEventFeedTest : public test::CupsQueuesTest {
 protected:
  void SetUp() override {
    test::CupsQueuesTest::SetUp();
    // SKIP and FAIL in the base SetUp return from that function alone, so control still comes back
    // here. Without this check a skipped test would go on to create a queue.
    if (IsSkipped() || HasFatalFailure()) return;
    // The process id keeps test programs that run at the same time on queues of their own.
    queue_ = "Feed" + std::to_string(::getpid());
    ASSERT_EQ(shell("lpadmin -p " + queue_ + " -E -v file:///dev/null"), 0);
    // A failed ASSERT_EQ returns from SetUp before this line, so TearDown removes the queue only
    // if lpadmin made it.
    added_ = true;
  }
  void TearDown() override {
    if (added_) shell("lpadmin -x " + queue_);
  }

  static int shell(const std::string& command) {
    // The result is the wait status of the shell, not a plain exit code. Callers compare it with
    // 0, which means the command ran and succeeded.
    return std::system((command + " >/dev/null 2>&1").c_str());
  }

  // A raw job on the test's queue, held until released when `hold`; its id at CUPS.
  int submit(bool hold) {
    // Stays 0 when CUPS creates no job, which is why callers check for an id above 0.
    int id = 0;
    JobOptions options;
    CupsPrintInfo info(queue_);
    if (hold) {
      cups_option_t* held = nullptr;
      // cupsAddOption allocates the array behind `held` and returns its new length. Both the job's
      // creation and cupsFreeOptions need that same count.
      const int count = cupsAddOption("job-hold-until", "indefinite", 0, &held);
      id = cupsCreateJob(CUPS_HTTP_DEFAULT, queue_.c_str(), "feed-held", count, held);
      cupsFreeOptions(count, held);
      if (id > 0) {
        // The document must be started, written and finished in this order on the same connection.
        // The last argument, 1, marks it as the job's last document, and the 5 below is the length
        // of "bytes".
        cupsStartDocument(CUPS_HTTP_DEFAULT, queue_.c_str(), id, "doc", CUPS_FORMAT_RAW, 1);
        cupsWriteRequestData(CUPS_HTTP_DEFAULT, "bytes", 5);
        cupsFinishDocument(CUPS_HTTP_DEFAULT, queue_.c_str());
      }
      return id;
    }
    // The callback writes to a local by reference, and the next line returns that local. The id
    // therefore counts only if it is set before submitRawJob returns.
    info.submitRawJob(uniqueTitle("feed"), "bytes", options, [&id](int created) { id = created; });
    return id;
  }

  // Everything the feed has handed over so far.
  struct Seen {
    // States are kept by job id in the order they arrived, repeats included, so a test can look at
    // the first, the last or any one between.
    std::map<int, std::vector<int>> jobs;
    // An entry without a value records that the feed told of the queue but did not know its state.
    std::map<std::string, std::vector<std::optional<QueueStatus::QueueState>>> queues;
    std::vector<int> canceled;

    // Looks through the whole history, so a state that was soon followed by another still counts.
    bool jobWas(int id, int state) const {
      const auto found = jobs.find(id);
      return found != jobs.end() &&
             std::find(found->second.begin(), found->second.end(), state) != found->second.end();
    }
    // The queue's last state: 0 not known, else its printer-state.
    int queueIs(const std::string& name) const {
      const auto found = queues.find(name);
      // Three cases give 0: the queue was never told of, its list is empty, or its last entry has
      // no value.
      if (found == queues.end() || found->second.empty() || !found->second.back()) return 0;
      return found->second.back()->printerState;
    }
  };

  // Takes what the feed tells until `done` holds; false when it did not within `timeout`.
  static bool until(CupsEventFeed& feed, Seen& seen, const std::function<bool()>& done,
                    std::chrono::seconds timeout = 20s) {
    // `done` is tested before the first wait, so a condition that already holds returns true
    // without asking the feed, whatever the timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // Waiting in slices of 200 ms lets `done` and the deadline be looked at again even when the
      // feed has nothing to tell. The whole wait can therefore run past the deadline by about one
      // slice.
      CupsEventFeed::Changes changes = feed.wait(std::chrono::steady_clock::now() + 200ms);
      for (const CupsJobState& job : changes.jobs) seen.jobs[job.id].push_back(job.state);
      for (auto& [name, state] : changes.queues) seen.queues[name].push_back(state);
      seen.canceled.insert(seen.canceled.end(), changes.canceled.begin(), changes.canceled.end());
    }
    return true;
  }

  // Cancels this user's subscriptions at CUPS, as if their lease had run out.
  static void cancelSubscriptionsBehindItsBack() {
    ipp_t* request = ippNewRequest(IPP_OP_GET_SUBSCRIPTIONS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    // Limits the answer to subscriptions owned by the user named above, so those of other users
    // are left alone.
    ippAddBoolean(request, IPP_TAG_OPERATION, "my-subscriptions", 1);
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    // The ids are copied out first, so the response can be freed before the cancel requests are
    // sent.
    std::vector<int> ids;
    // ippFindNextAttribute goes on from the position the last find left in the response, so the
    // loop body must not run another find on it.
    for (ipp_attribute_t* a = ippFindAttribute(response, "notify-subscription-id", IPP_TAG_INTEGER);
         a != nullptr;
         a = ippFindNextAttribute(response, "notify-subscription-id", IPP_TAG_INTEGER)) {
      ids.push_back(ippGetInteger(a, 0));
    }
    ippDelete(response);
    for (const int id : ids) {
      request = ippNewRequest(IPP_OP_CANCEL_SUBSCRIPTION);
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                   "ipp://localhost/");
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                   cupsUser());
      ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
      // cupsDoRequest frees the request it is given. Only the response is left to free, and
      // ippDelete accepts a null one.
      ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
    }
    // With nothing to cancel, the calling test would prove nothing. The assertion ends this helper
    // but not the caller, which runs on with the failure recorded.
    ASSERT_FALSE(ids.empty()) << "the feed had no subscription";
  }

  std::string queue_;
  bool added_ = false;
};

// Each step waits until the feed has told of the last change before making the next one, so a
// state seen can be tied to the command that caused it.
TEST_F(CupsEventFeedTest, AJobHeldReleasedAndPrintedAndItsQueueStoppedAndStartedAreSeen) {
  CupsEventFeed feed;
  Seen seen;
  feed.watchQueues({queue_});
  ASSERT_TRUE(until(feed, seen, [&] { return seen.queueIs(queue_) == 3; }));  // idle

  const int id = submit(true);
  ASSERT_GT(id, 0);
  feed.follow(id);
  ASSERT_TRUE(until(feed, seen, [&] { return seen.jobWas(id, kHeld); }));
  EXPECT_TRUE(feed.counters().subscribed);

  ASSERT_EQ(shell("cupsdisable " + queue_), 0);
  ASSERT_TRUE(until(feed, seen, [&] { return seen.queueIs(queue_) == 5; }));  // stopped
  EXPECT_EQ(seen.queues[queue_].back()->readiness, QueueStatus::Readiness::paused);

  // The queue is already stopped when the job is released, so the job rests at pending (3). On a
  // running queue it could be printed before pending was ever reported.
  ASSERT_EQ(shell("lp -i " + std::to_string(id) + " -H resume"), 0);
  ASSERT_TRUE(until(feed, seen, [&] { return seen.jobWas(id, kPending); }));

  ASSERT_EQ(shell("cupsenable " + queue_), 0);
  ASSERT_TRUE(until(feed, seen, [&] { return seen.jobWas(id, kCompleted); }));
  // The last state waited for was 5, and queueIs reads the latest entry, so a 3 here must have
  // been reported after the stop.
  ASSERT_TRUE(until(feed, seen, [&] { return seen.queueIs(queue_) == 3; }));
  // Its states came in CUPS's order, and nothing after its end.
  EXPECT_EQ(seen.jobs[id].front(), kHeld);
  EXPECT_EQ(seen.jobs[id].back(), kCompleted);
  EXPECT_EQ(feed.counters().resyncs, 1u);  // the one that comes with the subscription
}

TEST_F(CupsEventFeedTest, ASubscriptionCanceledBehindItsBackIsMadeAgainAndWhatWasMissedIsSeen) {
  CupsEventFeed feed;
  Seen seen;
  const int id = submit(true);
  ASSERT_GT(id, 0);
  feed.follow(id);
  ASSERT_TRUE(until(feed, seen, [&] { return seen.jobWas(id, kHeld); }));
  // Taken while the first subscription is in use; the checks below compare against it and don't
  // depend on exact counts.
  const CupsEventFeed::Counters before = feed.counters();

  // The subscription goes before the job is canceled, so the old subscription cannot carry the
  // cancel's event. The feed has to subscribe again and read the job's state afresh.
  cancelSubscriptionsBehindItsBack();
  ASSERT_EQ(shell("cancel " + std::to_string(id)), 0);
  ASSERT_TRUE(until(feed, seen, [&] { return seen.jobWas(id, kCanceled); }));
  const CupsEventFeed::Counters after = feed.counters();
  EXPECT_GT(after.subscriptions, before.subscriptions);
  EXPECT_GT(after.resyncs, before.resyncs);
  EXPECT_TRUE(after.subscribed);
}

TEST_F(CupsEventFeedTest, EventsDroppedPastCupsdsMaxEventsAreMadeUpByAResync) {
  // The feed asks cupsd only when woken: the events pile up at cupsd in between.
  CupsEventFeed::Pace slow;
  // An hour is far beyond the 20 seconds `until` waits, so none of these intervals can run out
  // during the test.
  slow.moving = slow.still = slow.settle = slow.retry = slow.polling = std::chrono::hours(1);
  CupsEventFeed feed({}, slow);
  Seen seen;
  const int held = submit(true);
  ASSERT_GT(held, 0);
  feed.follow(held);
  ASSERT_TRUE(until(feed, seen, [&] { return seen.jobWas(held, kHeld); }));
  const std::uint64_t resyncs = feed.counters().resyncs;

  // The cancel's event, then more than cupsd keeps (MaxEvents, 100 by default) after it.
  ASSERT_EQ(shell("cancel " + std::to_string(held)), 0);
  // A stopped queue keeps the jobs below pending, so the last one can still be checked for that
  // state at the end.
  ASSERT_EQ(shell("cupsdisable " + queue_), 0);
  int last = 0;
  // 110 new jobs bring more than 100 events, enough to push out the older event of the cancel.
  // Only the last id is kept.
  for (int i = 0; i < 110; ++i) last = submit(false);
  ASSERT_GT(last, 0);
  feed.follow(last);  // wakes the feed
  // With its event dropped, the cancel can be learned only by reading the job's state again, which
  // the resync counter below confirms.
  ASSERT_TRUE(until(feed, seen, [&] { return seen.jobWas(held, kCanceled); }));
  EXPECT_GT(feed.counters().resyncs, resyncs);
  EXPECT_TRUE(seen.jobWas(last, kPending));
}

TEST_F(CupsEventFeedTest, ManyJobsAreFollowedAndCanceledOverOneConnection) {
  ASSERT_EQ(shell("cupsdisable " + queue_), 0);
  std::vector<int> ids;
  for (int i = 0; i < 200; ++i) ids.push_back(submit(false));
  // submit returns 0 for a job that was not created, so no zero among the ids means all 200 exist.
  ASSERT_EQ(std::count(ids.begin(), ids.end(), 0), 0);

  CupsEventFeed feed;
  Seen seen;
  feed.watchQueues({queue_});
  for (const int id : ids) feed.follow(id);
  ASSERT_TRUE(until(feed, seen, [&] {
    return std::all_of(ids.begin(), ids.end(), [&](int id) { return seen.jobWas(id, kPending); });
  }));
  EXPECT_EQ(seen.queueIs(queue_), 5);

  // The jobs are no longer followed when their cancel is asked for, so the test counts the feed's
  // `canceled` ids and then asks CUPS itself for the final states.
  for (const int id : ids) {
    feed.unfollow(id);
    feed.cancel(id);
  }
  // The sizes must match exactly: 200 ids for 200 jobs. An id reported twice in the last batch
  // would overshoot and end in a timeout.
  ASSERT_TRUE(until(feed, seen, [&] { return seen.canceled.size() == ids.size(); }));
  const auto states = CupsJobs::query(ids);
  ASSERT_TRUE(states);
  for (const CupsJobState& job : *states) EXPECT_EQ(job.state, kCanceled) << job.id;
  // 200 follows and 200 cancels must not have opened a second connection.
  EXPECT_EQ(feed.counters().connections, 1u);
}

}  // namespace
}  // namespace printagent
