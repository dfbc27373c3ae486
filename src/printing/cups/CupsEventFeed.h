// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "printing/cups/CupsJobs.h"
#include "printing/cups/QueueStatus.h"

namespace printagent {

/// Follows jobs and queues at the CUPS server (CUPS_SERVER, else the local one) through CUPS's
/// own notifications: one server-wide subscription (pull method "ippget", its lease renewed,
/// canceled at stop or after a while with nothing to follow) read with Get-Notifications over
/// one kept connection, on a thread of its own. cupsd answers Get-Notifications at once (it
/// does not hold the request for notify-wait), so the feed asks at a pace: often while the jobs
/// it follows move, rarely once they have been still for a while, never when it follows
/// nothing. One request a round, however many jobs are followed.
///
/// Missed events (a gap in the sequence numbers because cupsd keeps only its last MaxEvents,
/// the subscription gone, a new connection after cupsd restarted or could not be reached) are
/// made up for by one resync: Get-Jobs from the oldest followed job on and CUPS-Get-Printers,
/// then events again. When CUPS refuses the subscription, the feed resyncs at every round
/// instead (two requests, whatever the number of jobs and queues).
///
/// Thread-safe. The `changed` callback runs on the feed's thread without any of the feed's
/// locks: it must only wake whoever calls take().
class CupsEventFeed {
 public:
  struct Changes {
    /// Followed jobs' states in the order CUPS reported them (a job may come more than once,
    /// state 0: CUPS no longer knows it). A job that reaches an end (canceled, aborted,
    /// completed, 0) is no longer followed.
    std::vector<CupsJobState> jobs;
    /// Watched queues whose state is new, under the name they are watched by; nothing: not
    /// known now (CUPS cannot be reached).
    std::map<std::string, std::optional<QueueStatus::QueueState>> queues;
    /// Jobs whose cancel() has been carried out (or tried, when CUPS could not be reached).
    std::vector<int> canceled;
    /// The last refresh() ticket whose answer is in this or an earlier batch.
    std::uint64_t refreshed = 0;
    bool empty() const { return jobs.empty() && queues.empty() && canceled.empty(); }
  };

  /// How often cupsd is asked.
  struct Pace {
    std::chrono::milliseconds moving{50};   // a followed job moved or came lately
    std::chrono::milliseconds still{1000};  // nothing moved for `settle`, or queues only
    std::chrono::milliseconds settle{5000};
    std::chrono::milliseconds linger{10000};  // nothing followed this long: unsubscribe
    std::chrono::milliseconds retry{1000};    // CUPS could not be reached
    std::chrono::milliseconds polling{100};   // subscriptions refused: a resync this often
  };

  /// What the feed has done, for tests and benchmarks.
  struct Counters {
    std::uint64_t requests = 0;       // IPP requests sent
    std::uint64_t resyncs = 0;        // Get-Jobs/CUPS-Get-Printers rounds
    std::uint64_t subscriptions = 0;  // subscriptions created
    std::uint64_t connections = 0;    // connections opened
    bool subscribed = false;          // a subscription is in use now
  };

  explicit CupsEventFeed(std::function<void()> changed = {});
  CupsEventFeed(std::function<void()> changed, Pace pace);
  /// stop().
  ~CupsEventFeed();
  CupsEventFeed(const CupsEventFeed&) = delete;
  CupsEventFeed& operator=(const CupsEventFeed&) = delete;

  /// Reports the job's state as soon as it is known, then each change, until it ends or is
  /// unfollowed.
  void follow(int jobId);
  void unfollow(int jobId);
  /// The queues (CUPS names, any case) whose state is reported: each once when it starts being
  /// watched, then on every change.
  void watchQueues(const std::set<std::string>& queues);
  /// Cancels the job at CUPS (Cancel-Job, its files kept for the history) on the feed's thread;
  /// Changes::canceled tells when it is done.
  void cancel(int jobId);
  /// Asks for every watched queue's state now, even unchanged; a ticket that
  /// Changes::refreshed reaches once the answer has been handed over.
  std::uint64_t refresh();
  /// The changes since the last take() (or wait()).
  Changes take();
  /// take(), blocking until there is something to take or `until`.
  Changes wait(std::chrono::steady_clock::time_point until);
  /// The pace; the default suits the agent.
  void setPace(Pace pace);
  Counters counters() const;
  /// Ends following: cancels the subscription and joins the thread. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace printagent
