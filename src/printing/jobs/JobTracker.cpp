// SPDX-License-Identifier: Apache-2.0
#include "printing/jobs/JobTracker.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <set>
#include <utility>

#include "platform/AlternateSignalStack.h"
#include "platform/CanonicalText.h"
#include "printing/PDFPrinter.h"
#include "printing/PrinterRegistry.h"
#include "printing/cups/CupsEventFeed.h"
#include "printing/cups/CupsJobEvent.h"
#include "printing/cups/QueueCapabilities.h"
#include "printing/jobs/JobHistory.h"
#include "printing/jobs/PrintJobQueue.h"

namespace printagent {

namespace {

// Takes print jobs from submission to their end and tells listeners, the history and printer
// watchers what happens. A job sits in jobs_ while submit() or checkOptions() starts it, the
// queue's worker reports to onWorkerEnded(), and the feed's news reaches tellAtCups() on the
// tracker's thread. mutex_ guards this shared state. Code that ends a job calls finish() under
// that lock, which merely queues the ending; deliverEndings() must follow with the lock released.
// run() repeats the checks, expiries, feed exchange and watching, and sleeps as long as nextWake()
// allows.
constexpr auto kWatchInterval = std::chrono::seconds(2);
// How long what a queue supports is taken as known.
constexpr auto kCapabilitiesLifetime = std::chrono::seconds(60);

// Whether the job asks for something its queue may not support (copies, sides, pages).
bool hasOptions(const JobOptions& options) {
  // The cash drawer and image options do not count, so a job with just those skips the check
  // against the queue's capabilities.
  return options.copies != 1 || !options.sides.empty() || !options.pageRanges.empty();
}

JobEvent failure(std::string reason, std::string message) {
  JobEvent event;
  event.state = JobEvent::State::failed;
  event.reason = std::move(reason);
  event.message = std::move(message);
  return event;
}

JobEvent workerFailure(const PrintWorkerResult& result) {
  switch (result.failure) {
    case PrintFailure::unreadable:
      return failure("document-unreadable", "The document could not be read");
    case PrintFailure::overLimit:
      return failure("over-limit",
                     "The document is over a limit of this computer (pages, "
                     "image size, time or memory)");
    case PrintFailure::noLayout:
      return failure("no-layout", "The paper and margins leave no room to print on");
    case PrintFailure::cupsRefused:
      return failure("cups-refused", "The printing system did not take the job");
    case PrintFailure::canceled:
    // A cancel or expiry made through the tracker does not get here: onWorkerEnded() sees `ending`
    // first and reports that instead.
    case PrintFailure::notStarted:
      return failure("agent-stopped", "The job could not be started");
    case PrintFailure::crashed:
    case PrintFailure::none:
      break;
  }
  return failure("document-unreadable", "Reading the document failed");
}

JobEvent simple(JobEvent::State state) {
  JobEvent event;
  event.state = state;
  return event;
}

// Printing wins over refusing jobs, so a busy queue that takes no new ones is "printing". Being
// offline has no text of its own here; watchers see it through `ready` and the reasons.
std::string queueState(const QueueStatus::QueueState& queue) {
  if (queue.readiness == QueueStatus::Readiness::notFound) return "not-found";
  if (queue.printerState == 4) return "printing";
  if (queue.printerState == 5 || !queue.acceptingJobs) return "stopped";
  return "idle";
}

}  // namespace

const char* jobStateName(JobEvent::State state) {
  switch (state) {
    case JobEvent::State::accepted:
      return "accepted";
    case JobEvent::State::refused:
      return "refused";
    case JobEvent::State::laidOut:
      return "laidOut";
    case JobEvent::State::queued:
      return "queued";
    case JobEvent::State::printing:
      return "printing";
    case JobEvent::State::completed:
      return "completed";
    case JobEvent::State::failed:
      return "failed";
    case JobEvent::State::canceled:
      return "canceled";
    case JobEvent::State::expired:
      return "expired";
  }
  // Reached just for a value outside the enumeration.
  return "failed";
}

// What is known of one unfinished job. `phase` moves forward only and decides where a cancel has
// to act. `ending`, once set, is not replaced, and later news from CUPS about the job's state is
// ignored. The job is shared so that a queued ending can outlive its entry in jobs_.
struct JobTracker::Job {
  enum class Phase { checking, inQueue, atCups };
  JobId id = 0;
  PrintJob request;
  JobListener listener;
  // Called at most once: it is moved out of the job before the call, in onWorkerEnded() with the
  // worker's result or in deliverEndings() with false.
  HandedOver handedOver;
  Phase phase = Phase::checking;
  std::optional<Clock::time_point> deadline;
  int cupsJobId = 0;
  int pages = 0;
  bool followed = false;    // the feed reports its state at CUPS
  bool cancelSent = false;  // the feed cancels it at CUPS
  std::optional<CupsJobState> cups;
  ToldAtCups told;
  // A cancel or expiry to carry out once the worker has ended or at CUPS.
  std::optional<JobEvent::State> ending;
};

// One watcher of printer readiness. The caller of watchPrinters() holds the owning pointer and
// watches_ a weak one, so dropping the pointer ends the watch.
struct JobTracker::Watch {
  std::function<void(const std::vector<PrinterReadiness>&, bool)> changed;
  // True until the full list has been delivered; after that the watcher hears of changes alone.
  bool initialDue = true;
  std::uint64_t refresh = 0;  // the feed's refresh ticket the first readiness waits for
};

JobTracker::JobTracker(PrintJobQueue& queue)
    : queue_(queue),
      feed_(std::make_unique<CupsEventFeed>([this] {
        {
          std::lock_guard lock(mutex_);
          // Just a flag: the news itself is taken in followAtCups(). Setting it under the lock
          // keeps it from falling between the thread's last look at the flag and its wait, where
          // the wake-up would be lost.
          feedChanged_ = true;
        }
        wake_.notify_one();
      })),
      thread_([this] { run(); }) {}

JobTracker::~JobTracker() {
  stop();
}

JobTracker& JobTracker::shared() {
  static JobTracker tracker(PrintJobQueue::shared());
  return tracker;
}

// deliverEndings() copies the pointer, so a history replaced meanwhile stays alive until that
// batch is recorded.
void JobTracker::setHistory(std::shared_ptr<JobHistory> history) {
  std::lock_guard lock(mutex_);
  history_ = std::move(history);
}

void JobTracker::setPollInterval(std::chrono::milliseconds interval) {
  CupsEventFeed::Pace pace;
  pace.polling = interval;
  feed_->setPace(pace);
}

void JobTracker::setMaxUnfinishedJobs(std::size_t limit) {
  std::lock_guard lock(mutex_);
  maxUnfinishedJobs_ = limit;
}

// Once stopped this returns 0 and the listener hears nothing. A job without options is accepted
// and queued before the return; one with options stays in `checking` until the tracker's thread
// has looked at its queue. A refusal for lack of room still gives an id, and the listener has
// heard of it by the return.
JobTracker::JobId JobTracker::submit(PrintJob request, JobListener listener,
                                     HandedOver handedOver) {
  cutText(request.title, kMaxTitleSize);
  std::unique_lock lock(mutex_);
  if (stopped_) return 0;
  auto job = std::make_shared<Job>();
  job->id = nextId_++;
  // Counted from submission, so time spent checking and waiting in the queue uses it up.
  if (request.expireAfter) job->deadline = Clock::now() + *request.expireAfter;
  job->request = std::move(request);
  job->listener = std::move(listener);
  job->handedOver = std::move(handedOver);
  // Measured before this job is added: with a limit of 100 the hundredth is taken and the next
  // refused. The refused job is added all the same, since finish() looks it up in jobs_.
  const bool full = jobs_.size() >= maxUnfinishedJobs_;
  jobs_.emplace(job->id, job);
  if (full) {
    JobEvent refused = simple(JobEvent::State::refused);
    refused.message = "Too many unfinished jobs on this computer";
    finish(job->id, std::move(refused));
    lock.unlock();
    deliverEndings();
    return job->id;
  }
  if (hasOptions(job->request.options)) {
    // What the queue supports is asked of CUPS on the tracker's thread.
    wake_.notify_one();
    return job->id;
  }
  emit(*job, simple(JobEvent::State::accepted));
  start(job->id, lock);
  // The thread may be asleep with no limit or until a later deadline, and must work out its wake
  // time anew.
  if (job->deadline) wake_.notify_one();
  return job->id;
}

// Passes the job to the print queue with onWorkerEnded() as the way back. The unnamed argument
// shows that the caller holds mutex_. As the queue is called under it, `ended` must not run inside
// add() on this thread: onWorkerEnded() takes the same mutex.
void JobTracker::start(JobId id, std::unique_lock<std::mutex>&) {
  const auto found = jobs_.find(id);
  if (found == jobs_.end()) return;
  Job& job = *found->second;
  job.phase = Job::Phase::inQueue;
  PrintJobQueue::Job work;
  work.id = id;
  // The document goes on with the job; the tracker keeps the rest for the history and events.
  JobDocument document = std::move(job.request.document);
  // The document has been moved out by now, so this copy does not duplicate its bytes.
  work.job = job.request;
  work.job.document = std::move(document);
  work.ended = [this, id](const PrintWorkerResult& result) { onWorkerEnded(id, result); };
  queue_.add(std::move(work));
}

void JobTracker::onWorkerEnded(JobId id, const PrintWorkerResult& result) {
  std::function<void(bool)> handedOver;
  {
    std::unique_lock lock(mutex_);
    const auto found = jobs_.find(id);
    // After stop() has emptied jobs_, a worker's late end finds nothing to do.
    if (found == jobs_.end()) return;
    Job& job = *found->second;
    // Taken out under the lock so that deliverEndings() does not call it as well. It runs last,
    // with mutex_ released and a possible ending already delivered.
    handedOver = std::move(job.handedOver);
    job.handedOver = nullptr;
    job.cupsJobId = result.cupsJobId;
    job.pages = result.pages;
    if (job.ending) {
      if (job.cupsJobId > 0) {
        // Canceled while its worker ran, and CUPS got the job all the same: cancel it there.
        job.phase = Job::Phase::atCups;
        wake_.notify_one();
      } else {
        finish(id, simple(*job.ending));
      }
    } else if (result.printed) {
      // Raw printers and jobs without a page count skip laidOut and go straight to queued.
      if (job.pages > 0 && !(job.request.printer && job.request.printer->raw)) {
        JobEvent laidOut = simple(JobEvent::State::laidOut);
        laidOut.pages = job.pages;
        emit(job, laidOut);
      }
      JobEvent queued = simple(JobEvent::State::queued);
      queued.cupsJobId = job.cupsJobId;
      emit(job, queued);
      job.phase = Job::Phase::atCups;
      wake_.notify_one();
    } else {
      finish(id, workerFailure(result));
    }
  }
  deliverEndings();
  if (handedOver) handedOver(result.printed);
}

// True means the cancel was taken up, not that the job is over. A job still being checked or
// waiting in the queue has ended by the return; one with a running worker or at CUPS ends later.
// False means the job is unknown or already finished.
bool JobTracker::cancel(JobId id) {
  {
    std::unique_lock lock(mutex_);
    if (jobs_.find(id) == jobs_.end()) return false;
    cancelAt(id, JobEvent::State::canceled, lock);
  }
  deliverEndings();
  return true;
}

// Shared by cancel and expiry; `ending` is the state the listener will hear. The first request
// wins, so a cancel after an expiry still ends as expired. Needs mutex_ held and deliverEndings()
// afterwards.
void JobTracker::cancelAt(JobId id, JobEvent::State ending, std::unique_lock<std::mutex>&) {
  const auto found = jobs_.find(id);
  if (found == jobs_.end()) return;
  Job& job = *found->second;
  if (job.ending) return;  // already on its way out
  switch (job.phase) {
    case Job::Phase::checking:
      finish(id, simple(ending));
      return;
    case Job::Phase::inQueue:
      // Asked with mutex_ held: onWorkerEnded() needs that mutex too, so a worker's end cannot
      // slip in between this answer and setting `ending`.
      if (queue_.cancel(id) == PrintJobQueue::Cancel::removed) {
        finish(id, simple(ending));
        return;
      }
      // The worker runs (or has just ended): its end carries the cancel out.
      job.ending = ending;
      return;
    case Job::Phase::atCups:
      // CUPS is asked on the tracker's thread, which may wait on it.
      job.ending = ending;
      wake_.notify_one();
      return;
  }
}

// Apart from endings, events are sent with mutex_ held. A listener must therefore not call back
// into the tracker, as that would lock the same mutex twice, and should return quickly.
void JobTracker::emit(Job& job, JobEvent event) {
  if (!job.listener) return;
  try {
    job.listener(event);
  } catch (const std::exception&) {
    // A listener that cannot take the event loses it; the job goes on.
  }
}

// Removes the job at once, so later news or cancels no longer find it, and a second call for the
// same id does nothing. Needs mutex_ held. As it erases from jobs_, loops over that map collect
// ids or pointers first and finish jobs afterwards.
void JobTracker::finish(JobId id, JobEvent event) {
  const auto found = jobs_.find(id);
  if (found == jobs_.end()) return;
  endings_.push_back(Ending{found->second, std::move(event)});
  jobs_.erase(found);
}

void JobTracker::deliverEndings() {
  // Taken before the swap, so endings go out in the order they were queued even when several
  // threads arrive. A caller that finds another thread delivering waits, and its own ending has
  // been told by the time it returns.
  std::lock_guard delivery(deliveryMutex_);
  std::vector<Ending> endings;
  std::shared_ptr<JobHistory> history;
  {
    std::lock_guard lock(mutex_);
    endings.swap(endings_);
    history = history_;
  }
  for (Ending& ending : endings) {
    Job& job = *ending.job;
    if (history) {
      JobRecord record;
      record.time = static_cast<std::int64_t>(std::time(nullptr));
      record.type = job.request.type;
      record.title = job.request.title;
      record.pages = job.pages;
      record.state = jobStateName(ending.event.state);
      record.reason = ending.event.message;
      try {
        history->record(std::move(record));
      } catch (const std::exception&) {
        // The history is best effort.
      }
    }
    // Told after it is recorded: a page that sees the ending finds it in the history.
    emit(job, ending.event);
    // Still set when no worker reported back, as for jobs refused, or canceled while waiting.
    if (job.handedOver) {
      auto handedOver = std::move(job.handedOver);
      job.handedOver = nullptr;
      try {
        handedOver(false);
      } catch (const std::exception&) {
        // Nothing escapes the tracker.
      }
    }
  }
}

std::shared_ptr<void> JobTracker::watchPrinters(
    std::function<void(const std::vector<PrinterReadiness>&, bool)> changed) {
  auto watch = std::make_shared<Watch>();
  watch->changed = std::move(changed);
  std::lock_guard lock(mutex_);
  watches_.push_back(watch);
  // Makes the look at the configured printers due now instead of up to two seconds later.
  nextWatch_ = Clock::now();
  wake_.notify_one();
  return watch;
}

// Unfinished jobs are dropped without an event, a history record or a handedOver call; endings
// queued before are still delivered by run(). A second call finds nothing left to join.
void JobTracker::stop() {
  std::map<JobId, std::shared_ptr<Job>> dropped;  // released after the lock
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(jobs_);
  }
  wake_.notify_one();
  // A thread cannot join itself: if a callback on the tracker's own thread stops it, run() leaves
  // its loop after that callback returns.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  feed_->stop();
}

// The earliest time run() has something to do; nothing means sleeping until woken. Clock::now()
// marks work that is due at once.
std::optional<JobTracker::Clock::time_point> JobTracker::nextWake() const {
  std::optional<Clock::time_point> next;
  const auto earliest = [&](Clock::time_point at) {
    if (!next || at < *next) next = at;
  };
  for (const auto& [id, job] : jobs_) {
    // expireDue() passes over jobs that are ending, so counting their past deadlines here would
    // keep the thread spinning.
    if (job->deadline && !job->ending) earliest(*job->deadline);
    if (job->phase == Job::Phase::checking) earliest(Clock::now());
    // Work remains just until the job has been given to the feed, to be canceled or followed.
    // After that the feed does the waking.
    if (job->phase == Job::Phase::atCups && (job->ending ? !job->cancelSent : !job->followed)) {
      earliest(Clock::now());
    }
  }
  const bool watched = std::any_of(watches_.begin(), watches_.end(),
                                   [](const std::weak_ptr<Watch>& w) { return !w.expired(); });
  if (watched) earliest(nextWatch_);
  return next;
}

void JobTracker::run() {
  const AlternateSignalStack signalStack;  // a crash on this thread is still reported
  std::unique_lock lock(mutex_);
  while (!stopped_) {
    // checkOptions() and watchDue() release the lock while they ask others, so a stop may come in
    // between and `stopped_` is looked at again after the steps.
    checkOptions(lock);
    if (stopped_) break;
    expireDue(lock);
    if (stopped_) break;
    followAtCups(lock);
    if (stopped_) break;
    watchDue(lock);
    if (stopped_) break;
    if (!endings_.empty()) {
      lock.unlock();
      deliverEndings();
      lock.lock();
      continue;  // the world may have moved meanwhile
    }
    // News that came while the lock was released has already spent its wake-up; sleeping now could
    // leave it lying.
    if (feedChanged_) continue;
    // The feed wakes this thread with what CUPS tells; otherwise it sleeps until a job, a
    // cancel, a deadline or a watcher comes.
    const std::optional<Clock::time_point> next = nextWake();
    if (!next) {
      wake_.wait(lock);
    } else if (*next > Clock::now()) {
      wake_.wait_until(lock, *next);
    }
  }
  // Jobs that ended before the stop are still recorded and told.
  lock.unlock();
  deliverEndings();
}

// Gathers the queues whose capabilities are unknown or too old, asks about them with the lock
// released, then judges the jobs that are still waiting. The set has a queue asked once even when
// ten jobs wait for it.
void JobTracker::checkOptions(std::unique_lock<std::mutex>& lock) {
  std::set<std::string> queues;
  for (const auto& [id, job] : jobs_) {
    if (job->phase != Job::Phase::checking || !job->request.printer) continue;
    const std::string queue = job->request.printer->printer()->name();
    const auto cached = capabilities_.find(queue);
    if (cached == capabilities_.end() ||
        Clock::now() - cached->second.asked > kCapabilitiesLifetime) {
      queues.insert(queue);
    }
  }
  if (!queues.empty()) {
    lock.unlock();
    std::map<std::string, std::optional<QueueCapabilities>> answers;
    for (const std::string& queue : queues) answers[queue] = QueueCapabilities::query(queue);
    lock.lock();
    for (auto& [queue, answer] : answers) {
      // A failed query is kept as well: for the next 60 seconds jobs with options for that queue
      // are refused without asking again.
      capabilities_[queue] = KnownCapabilities{std::move(answer), Clock::now()};
    }
  }
  std::vector<JobId> checking;
  for (const auto& [id, job] : jobs_) {
    if (job->phase == Job::Phase::checking) checking.push_back(id);
  }
  for (const JobId id : checking) {
    const auto found = jobs_.find(id);
    if (found == jobs_.end()) continue;
    Job& job = *found->second;
    // Stands for a job without a printer. Otherwise the check replaces it, and an empty text lets
    // the job through.
    std::string refusal = "No matched printer";
    if (job.request.printer) {
      const auto known = capabilities_.find(job.request.printer->printer()->name());
      // Submitted while the lock was released, for a queue not asked about. The job stays in
      // `checking`, and nextWake() brings another round at once.
      if (known == capabilities_.end()) continue;
      refusal = known->second.capabilities
                    ? checkJobOptions(job.request.options, *known->second.capabilities,
                                      job.request.printer->raw)
                    : "Could not ask the printer what it supports";
    }
    if (!refusal.empty()) {
      JobEvent refused = simple(JobEvent::State::refused);
      refused.message = std::move(refusal);
      finish(id, std::move(refused));
      continue;
    }
    emit(job, simple(JobEvent::State::accepted));
    start(id, lock);
  }
}

void JobTracker::expireDue(std::unique_lock<std::mutex>& lock) {
  const auto now = Clock::now();
  // Collected first, since cancelAt() may erase the job from jobs_.
  std::vector<JobId> due;
  for (const auto& [id, job] : jobs_) {
    if (job->deadline && *job->deadline <= now && !job->ending) due.push_back(id);
  }
  for (const JobId id : due) cancelAt(id, JobEvent::State::expired, lock);
}

// Gives the feed new jobs to follow or cancel, then takes its news and applies it: queue states
// first, then finished cancels, then job states, so that jobs are judged by the latest state of
// their queue.
void JobTracker::followAtCups(std::unique_lock<std::mutex>&) {
  // Cleared before take(): news that comes later sets it again and is fetched in another round.
  feedChanged_ = false;
  std::vector<int> newlyFollowed;
  for (auto& [id, job] : jobs_) {
    if (job->phase != Job::Phase::atCups) continue;
    if (job->ending) {
      // Canceled at CUPS on the feed's thread, over its connection; the job ends once done.
      if (!job->cancelSent) {
        job->cancelSent = true;
        // Kept so that the feed's report on the cancel, which carries the CUPS id alone, finds the
        // job again.
        atCups_[job->cupsJobId] = id;
        feed_->unfollow(job->cupsJobId);
        feed_->cancel(job->cupsJobId);
      }
      continue;
    }
    if (!job->followed) {
      job->followed = true;
      atCups_[job->cupsJobId] = id;
      newlyFollowed.push_back(job->cupsJobId);
    }
  }
  // The queues first: a job's first state then comes with its queue's.
  updateWatchedQueues();
  for (const int cupsJobId : newlyFollowed) feed_->follow(cupsJobId);

  CupsEventFeed::Changes changes = feed_->take();
  refreshed_ = changes.refreshed;
  std::set<std::string> queuesKnown;
  for (auto& [name, state] : changes.queues) {
    // Late news of a queue no longer watched would bring back an entry that updateWatchedQueues()
    // has removed.
    if (watchedQueues_.count(name) == 0) continue;
    // An empty state is stored too, and watchers see it as "unknown", but it is no reason to judge
    // the queue's jobs again.
    if (state) queuesKnown.insert(name);
    queueStates_[name] = std::move(state);
  }
  for (const int cupsJobId : changes.canceled) {
    const auto at = atCups_.find(cupsJobId);
    if (at == atCups_.end()) continue;
    const JobId id = at->second;
    atCups_.erase(at);
    const auto found = jobs_.find(id);
    if (found != jobs_.end() && found->second->ending) finish(id, simple(*found->second->ending));
  }
  for (CupsJobState& state : changes.jobs) {
    const auto at = atCups_.find(state.id);
    if (at == atCups_.end()) continue;
    const auto found = jobs_.find(at->second);
    if (found == jobs_.end() || found->second->ending) continue;
    found->second->cups = std::move(state);
    tellAtCups(*found->second);
  }
  // A queue that changed may hold its jobs back, or let them go.
  if (queuesKnown.empty()) return;
  // Shared pointers, as tellAtCups() may finish a job and so erase it from jobs_.
  std::vector<std::shared_ptr<Job>> affected;
  for (const auto& [id, job] : jobs_) {
    if (job->phase != Job::Phase::atCups || job->ending || !job->cups || !job->request.printer) {
      continue;
    }
    if (queuesKnown.count(job->request.printer->printer()->name()) != 0) affected.push_back(job);
  }
  for (const std::shared_ptr<Job>& job : affected) tellAtCups(*job);
}

// Turns the job's latest CUPS state and its queue's state into the next event, if there is one. It
// runs when either of them changes, so an event held back for want of the queue's state comes once
// that is known.
void JobTracker::tellAtCups(Job& job) {
  if (!job.cups) return;
  std::optional<QueueStatus::QueueState> queue;
  if (job.request.printer) {
    const auto known = queueStates_.find(job.request.printer->printer()->name());
    if (known != queueStates_.end()) queue = known->second;
  }
  // Until its queue's state is known, only an ending is told.
  const int state = job.cups->state;
  // In IPP 7, 8 and 9 are canceled, aborted and completed; 0 counts as final here too. A job in
  // state 5 (processing) with no known queue state waits, one in state 9 does not.
  const bool ended = state == 0 || state >= 7;
  if (!queue && !ended) return;
  std::optional<JobEvent> event = jobEventFor(*job.cups, queue, job.told);
  if (!event) return;
  switch (event->state) {
    case JobEvent::State::queued:
    case JobEvent::State::printing:
      job.told = toldAfter(job.told, *event);
      emit(job, std::move(*event));
      return;
    default:
      // The event is final: the feed and atCups_ let go of the CUPS id before the job leaves
      // jobs_.
      feed_->unfollow(job.cupsJobId);
      atCups_.erase(job.cupsJobId);
      finish(job.id, std::move(*event));
      return;
  }
}

// Watches the configured printers' queues plus those of jobs at CUPS, and tells the feed just when
// that set changes.
void JobTracker::updateWatchedQueues() {
  std::set<std::string> queues = registryQueues_;
  for (const auto& [id, job] : jobs_) {
    if (job->phase == Job::Phase::atCups && !job->ending && job->request.printer) {
      queues.insert(job->request.printer->printer()->name());
    }
  }
  queues.erase("");
  if (queues == watchedQueues_) return;
  for (auto known = queueStates_.begin(); known != queueStates_.end();) {
    // A queue that leaves the set loses its stored state, so on its return it is unknown until the
    // feed reports, not out of date.
    known = queues.count(known->first) != 0 ? std::next(known) : queueStates_.erase(known);
  }
  watchedQueues_ = queues;
  feed_->watchQueues(queues);
}

void JobTracker::watchDue(std::unique_lock<std::mutex>& lock) {
  watches_.erase(std::remove_if(watches_.begin(), watches_.end(),
                                [](const std::weak_ptr<Watch>& w) { return w.expired(); }),
                 watches_.end());
  if (watches_.empty()) {
    // With no watcher left the last readiness is forgotten and the configured printers' queues are
    // given up; those of jobs at CUPS stay watched.
    lastReadiness_.clear();
    if (!registryQueues_.empty()) {
      registryQueues_.clear();
      updateWatchedQueues();
    }
    return;
  }
  // The configured printers are looked at now and then (no request to CUPS): the settings may
  // have changed them. Their queues' states come from the feed.
  if (Clock::now() >= nextWatch_) {
    nextWatch_ = Clock::now() + kWatchInterval;
    // The registry is consulted unlocked, so submitting and worker reports need not wait for it.
    lock.unlock();
    // A type whose queue was missing is asked for again: a printer plugged in later becomes
    // usable (and ready) without a restart.
    for (const auto& [type, queue] : missingPrinterTypes()) lookUpPrinter(type);
    const std::shared_ptr<const PrinterMap> registry = currentPrinterRegistry();
    // Read again after the lookups, which may have found some of the missing queues.
    std::vector<std::pair<std::string, std::string>> missing = missingPrinterTypes();
    lock.lock();
    missingTypes_ = std::move(missing);
    registry_.clear();
    registryQueues_.clear();
    if (registry) {
      for (const auto& [type, printer] : *registry) {
        registry_.emplace(type, printer);
        registryQueues_.insert(printer->printer()->name());
      }
    }
    updateWatchedQueues();
  }
  bool allKnown = true;
  std::vector<PrinterReadiness> printers;
  {
    for (const auto& [type, printer] : registry_) {
      PrinterReadiness readiness;
      readiness.type = type;
      readiness.queue = printer->printer()->name();
      readiness.printer = printer;
      const auto known = queueStates_.find(readiness.queue);
      // No entry means the feed has not reported yet, which holds back news for the watchers. An
      // empty entry is a report without a state and is passed on as "unknown".
      if (known == queueStates_.end()) {
        allKnown = false;
        readiness.state = "unknown";
      } else if (!known->second) {
        readiness.state = "unknown";
      } else {
        const QueueStatus::QueueState& state = *known->second;
        readiness.ready = state.readiness == QueueStatus::Readiness::ready;
        readiness.state = queueState(state);
        for (const std::string& reason : state.reasons) {
          if (reason != "none") readiness.reasons.push_back(reason);
        }
      }
      printers.push_back(std::move(readiness));
    }
    for (const auto& [type, queue] : missingTypes_) {
      PrinterReadiness readiness;
      readiness.type = type;
      readiness.queue = queue;
      readiness.state = "not-found";
      printers.push_back(std::move(readiness));
    }
  }
  std::sort(printers.begin(), printers.end(),
            [](const PrinterReadiness& a, const PrinterReadiness& b) { return a.type < b.type; });
  std::vector<PrinterReadiness> changed;
  // While a queue is still unreported nothing is compared and lastReadiness_ stays as it was, so a
  // half-known list is not taken for a change.
  if (allKnown) {
    for (const PrinterReadiness& printer : printers) {
      const auto before =
          std::find_if(lastReadiness_.begin(), lastReadiness_.end(),
                       [&](const PrinterReadiness& p) { return p.type == printer.type; });
      if (before == lastReadiness_.end() || !(*before == printer)) changed.push_back(printer);
    }
    lastReadiness_ = printers;
  }
  for (const std::weak_ptr<Watch>& weak : watches_) {
    const std::shared_ptr<Watch> watch = weak.lock();
    if (!watch) continue;
    try {
      if (watch->initialDue) {
        // The first readiness is what CUPS says now, not what the feed last heard.
        // (With no queue to ask about, there is nothing to wait for.)
        if (!registryQueues_.empty()) {
          // The ticket is drawn once per watcher. With ticket 5, a refreshed_ of 4 keeps it
          // waiting and 5 lets the first list go out.
          if (watch->refresh == 0) watch->refresh = feed_->refresh();
          if (!allKnown || refreshed_ < watch->refresh) continue;
        }
        watch->initialDue = false;
        // Watchers run with mutex_ held, so like listeners they must not call back into the
        // tracker.
        watch->changed(printers, true);
      } else if (!changed.empty()) {
        watch->changed(changed, false);
      }
    } catch (const std::exception&) {
      // A watcher that cannot take the news loses it.
    }
  }
}

}  // namespace printagent
