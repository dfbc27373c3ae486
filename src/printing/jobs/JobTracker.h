// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "printing/cups/QueueCapabilities.h"
#include "printing/cups/QueueStatus.h"
#include "printing/jobs/JobDocument.h"
#include "printing/jobs/JobOptions.h"
#include "printing/jobs/PrintJob.h"
#include "printing/worker/PrintWorkerProcess.h"

namespace printagent {

class CupsEventFeed;
class JobHistory;
class PDFPrinter;
class PrintJobQueue;

/// One step of a job's life, as pages are told it.
struct JobEvent {
  enum class State {
    accepted,
    refused,
    laidOut,
    queued,
    printing,
    completed,
    failed,
    canceled,
    expired
  };
  State state = State::accepted;
  int pages = 0;      // laidOut
  int cupsJobId = 0;  // queued
  /// A code ("printer-stopped", "document-unreadable", ...) and its text for a person: why a
  /// job failed, or what holds a queued one back. Empty otherwise.
  std::string reason;
  std::string message;
  friend bool operator==(const JobEvent&, const JobEvent&) = default;
};

/// The keyword of a state in the job protocol ("accepted", "laidOut", ...).
const char* jobStateName(JobEvent::State state);

/// Gets a job's events in order. Called on the tracker's threads (and the caller's, within
/// submit and cancel) with one of the tracker's locks held: it must only hand the event on
/// (post it), never call the tracker back.
using JobListener = std::function<void(const JobEvent& event)>;

/// Runs once a job's worker has ended (true: CUPS has the job), or when the job ends before it
/// had one. Whatever it holds is released with it.
using HandedOver = std::function<void(bool printed)>;

/// What one configured printer type can do now, for pages.
struct PrinterReadiness {
  std::string type;
  std::string queue;
  bool ready = false;
  std::string state;  // "idle", "printing", "stopped", "not-found"
  std::vector<std::string> reasons;
  std::shared_ptr<const PDFPrinter> printer;  // paper, margins, orientation, raw
  friend bool operator==(const PrinterReadiness& a, const PrinterReadiness& b) {
    return a.type == b.type && a.queue == b.queue && a.ready == b.ready && a.state == b.state &&
           a.reasons == b.reasons;
  }
};

/// Prints jobs through a PrintJobQueue and follows each at CUPS to its end: job-state of the
/// job, printer-state and reasons of its queue, as CUPS's own notifications tell them
/// (CupsEventFeed: one subscription and one kept connection, whatever the number of jobs; not
/// at all while no job is at CUPS and nobody watches). Cancels jobs on request or when they
/// expire (in the queue or at CUPS), records each ending in the history, and tells watchers of
/// printer readiness when it changes. Thread-safe.
class JobTracker {
 public:
  using JobId = std::uint64_t;
  /// Jobs of every intake together that may be unfinished at once; past it a job is refused.
  static constexpr std::size_t kMaxUnfinishedJobs = 4096;
  /// A job's title is cut to this many bytes (CUPS keeps 255 of them; the history and the
  /// failure notice show more).
  static constexpr std::size_t kMaxTitleSize = 1024;

  /// Follows jobs printed through `queue`, which must outlive the tracker.
  explicit JobTracker(PrintJobQueue& queue);
  /// stop().
  ~JobTracker();
  JobTracker(const JobTracker&) = delete;
  JobTracker& operator=(const JobTracker&) = delete;

  /// The process's tracker, on PrintJobQueue::shared().
  static JobTracker& shared();

  /// Where endings are recorded (may be null: none). Any thread.
  void setHistory(std::shared_ptr<JobHistory> history);

  /// Takes the job: "accepted" (or "refused", when its options do not fit its queue or too
  /// many jobs are unfinished) is told before this returns when the queue's abilities are
  /// known, else as soon as they are.
  /// Returns the job's number for cancel(), or 0 when the tracker has stopped (the job is
  /// dropped untold).
  /// `listener` gets the job's events in order; `handedOver` runs as its type says. Either may
  /// be empty.
  JobId submit(PrintJob job, JobListener listener = {}, HandedOver handedOver = {});

  /// Cancels the job wherever it is; "canceled" is its last event. False when it has ended.
  bool cancel(JobId id);

  /// Calls `changed` with every configured type's readiness soon (initial = true), then with
  /// the types whose readiness changed, about every two seconds while the returned token is
  /// held. `changed` runs on the tracker's thread, under the same rules as a JobListener.
  std::shared_ptr<void> watchPrinters(
      std::function<void(const std::vector<PrinterReadiness>& printers, bool initial)> changed);

  /// Ends following: the thread stops; jobs not yet ended get no more events. Idempotent.
  void stop();

  /// How often CUPS is asked about the jobs it has when it refuses to notify (tests and
  /// benchmarks may shorten it).
  void setPollInterval(std::chrono::milliseconds interval);

  /// Lowers the cap on unfinished jobs (tests).
  void setMaxUnfinishedJobs(std::size_t limit);

 private:
  struct Job;
  struct Watch;
  using Clock = std::chrono::steady_clock;

  void run();
  void start(JobId id, std::unique_lock<std::mutex>& lock);
  void onWorkerEnded(JobId id, const PrintWorkerResult& result);
  void followAtCups(std::unique_lock<std::mutex>& lock);
  void expireDue(std::unique_lock<std::mutex>& lock);
  void checkOptions(std::unique_lock<std::mutex>& lock);
  void watchDue(std::unique_lock<std::mutex>& lock);
  void updateWatchedQueues();
  void tellAtCups(Job& job);
  void emit(Job& job, JobEvent event);
  void finish(JobId id, JobEvent event);
  void deliverEndings();
  void cancelAt(JobId id, JobEvent::State ending, std::unique_lock<std::mutex>& lock);
  std::optional<Clock::time_point> nextWake() const;

  PrintJobQueue& queue_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<JobId, std::shared_ptr<Job>> jobs_;
  std::vector<std::weak_ptr<Watch>> watches_;
  std::shared_ptr<JobHistory> history_;
  JobId nextId_ = 1;
  std::size_t maxUnfinishedJobs_ = kMaxUnfinishedJobs;
  bool stopped_ = false;
  Clock::time_point nextWatch_{};
  // What CUPS has told of the queues watched (nothing: not known now), and which those are:
  // the queues of jobs at CUPS, and every configured queue while anyone watches readiness.
  std::map<std::string, std::optional<QueueStatus::QueueState>> queueStates_;
  std::set<std::string> watchedQueues_;
  std::set<std::string> registryQueues_;
  std::map<std::string, std::shared_ptr<const PDFPrinter>> registry_;  // configured type -> printer
  std::vector<std::pair<std::string, std::string>> missingTypes_;      // type, queue: not found
  std::map<int, JobId> atCups_;  // CUPS job id -> our job, for jobs followed or canceled there
  std::uint64_t refreshed_ = 0;  // the feed's last refresh ticket answered
  bool feedChanged_ = false;     // the feed has changes to take
  struct KnownCapabilities {
    std::optional<QueueCapabilities> capabilities;  // nothing: CUPS did not say
    Clock::time_point asked;
  };
  std::map<std::string, KnownCapabilities> capabilities_;
  std::vector<PrinterReadiness> lastReadiness_;
  // Jobs that have ended, to be recorded in the history and told, in this order, outside
  // mutex_: the history's synced file write must not hold up other jobs.
  struct Ending {
    std::shared_ptr<Job> job;
    JobEvent event;
  };
  std::vector<Ending> endings_;
  // Taken before mutex_, never while holding it: endings are delivered one at a time, in order.
  std::mutex deliveryMutex_;
  // Declared after what its callback touches (mutex_, wake_, feedChanged_): it stops first.
  std::unique_ptr<CupsEventFeed> feed_;
  std::thread thread_;
};

}  // namespace printagent
