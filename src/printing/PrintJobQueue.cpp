// SPDX-License-Identifier: Apache-2.0
#include "printing/PrintJobQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <utility>

#include "platform/AlternateSignalStack.h"
#include "printing/PDFPrinter.h"
#include "printing/PrintWorkerProcess.h"
#include "printing/WorkerJob.h"

namespace printagent {

// Runs print jobs one by one on a single thread. add() appends under the mutex and wakes run(),
// which takes the front job, publishes its number in runningId_ and lets runJob() drive a worker
// process without holding the lock. cancel() and stop() reach that worker through the eventfd. The
// thread is the last member to be initialised, because run() uses all the others at once.
PrintJobQueue::PrintJobQueue(PrintWorkerLimits limits, std::string executable)
    : limits_(limits),
      executable_(executable.empty() ? PrintWorkerProcess::executable() : std::move(executable)),
      cancelFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      thread_([this] { run(); }) {}

PrintJobQueue::~PrintJobQueue() {
  stop();
  // Closed only after stop() has joined the thread, which reads the descriptor and passes it to
  // the worker run.
  if (cancelFd_ >= 0) ::close(cancelFd_);
}

PrintJobQueue& PrintJobQueue::shared() {
  static PrintJobQueue queue;
  return queue;
}

void PrintJobQueue::add(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;  // `job` goes when this returns
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

PrintJobQueue::Cancel PrintJobQueue::cancel(std::uint64_t id) {
  // Zero marks both jobs without a number and an idle runningId_, so it must not be looked up.
  if (id == 0) return Cancel::unknown;
  Job removed;  // destroyed after the lock is released
  std::lock_guard lock(mutex_);
  for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
    if (it->id == id) {
      removed = std::move(*it);
      jobs_.erase(it);
      return Cancel::removed;
    }
  }
  if (runningId_ != id) return Cancel::unknown;
  // Signalled with the lock held: run() cannot move on to another job between the comparison and
  // the write.
  signalCancel();
  return Cancel::stopping;
}

void PrintJobQueue::signalCancel() {
  const std::uint64_t one = 1;
  if (cancelFd_ >= 0) (void)!::write(cancelFd_, &one, sizeof one);
}

void PrintJobQueue::stop() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(jobs_);
  }
  // Comes after stopped_ is set: run() empties the eventfd only after finding stopped_ false under
  // the same lock, so it cannot swallow this signal, and a worker about to start still sees it.
  signalCancel();
  wake_.notify_one();
  // A later call finds the thread already joined and skips this.
  if (thread_.joinable()) thread_.join();
}

void PrintJobQueue::run() {
  const AlternateSignalStack signalStack;  // a crash on this thread is still reported
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopped_ || !jobs_.empty(); });
      if (stopped_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      // A cancel meant for an earlier job that had already ended must not kill this one.
      std::uint64_t pending = 0;
      if (cancelFd_ >= 0) (void)!::read(cancelFd_, &pending, sizeof pending);
      runningId_ = job.id;
    }
    runJob(job);
    std::lock_guard lock(mutex_);
    runningId_ = 0;
  }
}

void PrintJobQueue::runJob(Job& job) {
  // This result stands when the job has no printer or the factory yields no print settings.
  PrintWorkerResult result{false, "not started: no printer"};
  result.failure = PrintFailure::notStarted;
  try {
    if (job.printer) {
      // The printer's defaults and custom settings in points, as the worker lays them out.
      const std::unique_ptr<PrintInfoProtocol> info = job.printer->printInfo();
      if (info) {
        WorkerJob workerJob;
        workerJob.queue = job.printer->printer()->name();
        workerJob.title = job.title;
        workerJob.sheet = {info->paperSize(),   info->orientation(),  info->topMargin(),
                           info->rightMargin(), info->bottomMargin(), info->leftMargin()};
        workerJob.maxPages = job.printer->maxPages;
        workerJob.raw = job.printer->raw;
        workerJob.base64 = job.base64;
        workerJob.options = std::move(job.options);
        result = PrintWorkerProcess::run(executable_, workerJob, std::move(job.document), limits_,
                                         cancelFd_);
      }
    }
  } catch (const std::exception&) {
    // Out of memory for the job file, say: reported like any failure.
    result = PrintWorkerResult{false, "not started: out of memory"};
    result.failure = PrintFailure::notStarted;
  }
  // Lets go of the document before the callback, which may take its time.
  job.document = JobDocument{};
  {
    std::lock_guard lock(mutex_);
    // Skips the callback once stop() has begun; the job and what its callback holds are then
    // destroyed in run().
    if (stopped_) return;
  }
  if (!job.ended) return;
  try {
    // Called without the lock, so the callback may itself add or cancel jobs.
    job.ended(result);
  } catch (const std::exception&) {
    // Nothing escapes the queue's thread.
  }
}

}  // namespace printagent
