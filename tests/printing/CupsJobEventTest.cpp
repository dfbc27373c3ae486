// SPDX-License-Identifier: Apache-2.0
#include "printing/cups/CupsJobEvent.h"

#include <gtest/gtest.h>

namespace printagent {
namespace {

// Checks how a job's state at CUPS, the state of its queue and what a page was told before combine
// into the next event, or into none. queueOf builds the queue states the tests share and takes
// their readiness from QueueStatus::fromAttributes, so they agree with how the program reads a
// printer. The table test tries single steps from fixed starting points. The last test instead
// plays one job through, feeding each event back through toldAfter so that every answer depends on
// the ones before.
QueueStatus::QueueState queueOf(int printerState, std::vector<std::string> reasons,
                                bool accepting = true) {
  QueueStatus::QueueState queue;
  queue.printerState = printerState;
  queue.reasons = std::move(reasons);
  queue.acceptingJobs = accepting;
  // `reasons` has been moved from by now, so the member is read instead of the parameter.
  queue.readiness = QueueStatus::fromAttributes(printerState, queue.reasons, accepting);
  return queue;
}

// The first argument is the IPP printer-state: 3 idle, 4 processing, 5 stopped.
const QueueStatus::QueueState kIdle = queueOf(3, {});
const QueueStatus::QueueState kPrinting = queueOf(4, {});
const QueueStatus::QueueState kStopped = queueOf(5, {"paused"});
// Differs from kIdle only in not accepting jobs, which shows that the state number alone does not
// decide the outcome.
const QueueStatus::QueueState kRejecting = queueOf(3, {}, false);
// The reasons here and in the next two carry the IPP severity suffixes -report, -error and
// -warning. The events are expected without them, as in "media-empty" for "media-empty-error".
const QueueStatus::QueueState kOffline = queueOf(3, {"offline-report"});
const QueueStatus::QueueState kNoPaper = queueOf(4, {"media-empty-error"});
const QueueStatus::QueueState kJammed = queueOf(4, {"media-jam-warning"});
const QueueStatus::QueueState kGone{};  // not found

// The first value says whether printing was told, the second holds the problem told, as reason and
// message. The default stands for a job told as queued with no problem.
const ToldAtCups kToldQueued{};
const ToldAtCups kToldStopped{false, {"printer-stopped", "The printer is stopped"}};
const ToldAtCups kToldPrinting{true, {}};

TEST(CupsJobEventTest, EachJobAndQueueStateGivesTheEventAPageIsOwed) {
  using State = JobEvent::State;
  struct Case {
    const char* name;
    int jobState;
    // No value means the queue's state is not known, which is different from kGone, a queue known
    // to be missing.
    std::optional<QueueStatus::QueueState> queue;
    ToldAtCups told;
    std::optional<State> event;  // nothing: nothing new to tell
    std::string reason;
  };
  // The numbers are IPP job states: 3 pending, 4 held, 5 processing, 6 stopped, 7 canceled, 8
  // aborted, 9 completed; 0 stands for a job CUPS does not know. A problem that goes away is news
  // too: an idle queue after kToldStopped gives a queued event with an empty reason.
  const std::vector<Case> cases = {
      {"pending on an idle queue, told queued", 3, kIdle, kToldQueued, {}, ""},
      {"pending on a stopped queue", 3, kStopped, kToldQueued, State::queued, "printer-stopped"},
      {"pending, the stop told already", 3, kStopped, kToldStopped, {}, ""},
      {"pending, the queue started again", 3, kIdle, kToldStopped, State::queued, ""},
      {"pending on a queue refusing jobs", 3, kRejecting, kToldQueued, State::queued,
       "printer-stopped"},
      {"pending on an offline printer", 3, kOffline, kToldQueued, State::queued, "printer-offline"},
      {"pending, out of paper", 3, kNoPaper, kToldQueued, State::queued, "media-empty"},
      {"pending, paper jammed", 3, kJammed, kToldQueued, State::queued, "media-jam"},
      {"pending on a queue that is gone", 3, kGone, kToldQueued, State::queued,
       "printer-not-found"},
      {"held for a time, idle queue", 4, kIdle, kToldQueued, {}, ""},
      {"stopped job, queue looks idle", 6, kIdle, kToldQueued, State::queued, "printer-stopped"},
      {"stopped job, queue not known", 6, {}, kToldQueued, State::queued, "printer-stopped"},
      {"processing, first seen", 5, kPrinting, kToldQueued, State::printing, ""},
      {"processing after a stop", 5, kPrinting, kToldStopped, State::printing, ""},
      {"processing, told already", 5, kPrinting, kToldPrinting, {}, ""},
      {"processing, paper runs out", 5, kNoPaper, kToldPrinting, State::printing, "media-empty"},
      {"completed", 9, kIdle, kToldPrinting, State::completed, ""},
      {"completed, queue not known", 9, {}, kToldQueued, State::completed, ""},
      {"canceled at CUPS", 7, kIdle, kToldQueued, State::canceled, ""},
      {"aborted", 8, kIdle, kToldPrinting, State::failed, "aborted"},
      {"aborted by a jam", 8, kJammed, kToldPrinting, State::failed, "aborted"},
      {"no longer known to CUPS", 0, kIdle, kToldQueued, State::failed, "aborted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<JobEvent> event =
        jobEventFor(CupsJobState{42, c.jobState, {}}, c.queue, c.told);
    // Must be fatal, since the checks below read both values. A mismatch ends the whole test, so
    // later rows are not tried.
    ASSERT_EQ(event.has_value(), c.event.has_value());
    if (!event) continue;
    EXPECT_EQ(event->state, *c.event);
    EXPECT_EQ(event->reason, c.reason);
    // A reason and a message come together or not at all. Failed events are left out here; the
    // next test checks their messages.
    if (event->state != State::failed) EXPECT_EQ(event->reason.empty(), event->message.empty());
    if (event->state == State::queued) EXPECT_EQ(event->cupsJobId, 42);
  }
}

// Both events carry the reason "aborted", as the table shows, so the message is the one place
// where the jam appears.
TEST(CupsJobEventTest, AJammedAbortSaysWhyAndAPlainOneSaysCupsGaveUp) {
  const auto jammed = jobEventFor(CupsJobState{1, 8, {}}, kJammed, kToldPrinting);
  ASSERT_TRUE(jammed);
  EXPECT_EQ(jammed->message, "Paper is jammed in the printer");
  const auto plain = jobEventFor(CupsJobState{1, 8, {}}, kIdle, kToldPrinting);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->message, "The printer or the printing system gave the job up");
}

TEST(CupsJobEventTest, AStopAndAStartAreEachToldOnceAsTheyCome) {
  // The states of one job as CUPS reports them, the queue's state beside each.
  const std::vector<std::pair<int, QueueStatus::QueueState>> road = {
      {3, kIdle},     {3, kStopped}, {3, kStopped},  {3, kIdle}, {5, kPrinting},
      {5, kPrinting}, {5, kNoPaper}, {5, kPrinting}, {9, kIdle},
  };
  // Starts as told queued with no problem, so the first {3, kIdle} gives no event.
  ToldAtCups told;
  std::vector<std::string> seen;
  for (const auto& [state, queue] : road) {
    const std::optional<JobEvent> event = jobEventFor(CupsJobState{7, state, {}}, queue, told);
    if (!event) continue;
    // Updated only after an event. Nine steps give six events: the first idle step, the second
    // stop and the second plain printing step have nothing new to tell.
    told = toldAfter(told, *event);
    seen.push_back(std::string(jobStateName(event->state)) +
                   (event->reason.empty() ? "" : ":" + event->reason));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"queued:printer-stopped", "queued", "printing",
                                            "printing:media-empty", "printing", "completed"}));
}

}  // namespace
}  // namespace printagent
