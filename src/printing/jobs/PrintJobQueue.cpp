// SPDX-License-Identifier: Apache-2.0
#include "printing/jobs/PrintJobQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>

#include "platform/AlternateSignalStack.h"
#include "platform/Base64.h"
#include "printing/PDFPrinter.h"
#include "printing/worker/PrintWorkerProcess.h"
#include "printing/worker/WorkerJob.h"

namespace printagent {

namespace {

void signal(int eventFd) {
  const std::uint64_t one = 1;
  if (eventFd >= 0) (void)!::write(eventFd, &one, sizeof one);
}

}  // namespace

std::size_t PrintJobQueue::defaultLanes() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

PrintJobQueue::PrintJobQueue(PrintWorkerLimits limits, std::string executable, std::size_t lanes)
    : limits_(limits),
      executable_(executable.empty() ? PrintWorkerProcess::executable() : std::move(executable)),
      lanes_(std::max<std::size_t>(lanes, 1)) {
  for (Lane& lane : lanes_) lane.cancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  try {
    for (std::size_t i = 0; i < lanes_.size(); ++i) threads_.emplace_back([this, i] { run(i); });
  } catch (...) {
    stop();
    throw;
  }
}

PrintJobQueue::~PrintJobQueue() {
  stop();
  for (Lane& lane : lanes_) {
    if (lane.cancelFd >= 0) ::close(lane.cancelFd);
  }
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
  for (Lane& lane : lanes_) {
    if (lane.busy && lane.runningId == id) {
      signal(lane.cancelFd);
      return Cancel::stopping;
    }
  }
  return Cancel::unknown;
}

void PrintJobQueue::stop() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(jobs_);
    for (Lane& lane : lanes_) signal(lane.cancelFd);
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

std::string PrintJobQueue::queueOf(const Job& job) {
  return job.job.printer ? job.job.printer->printer()->name() : std::string();
}

std::deque<PrintJobQueue::Job>::iterator PrintJobQueue::nextRunnable() {
  // Few lanes: a printer is busy when a lane runs a job for it.
  for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
    const std::string queue = queueOf(*it);
    const bool busy = std::any_of(lanes_.begin(), lanes_.end(), [&](const Lane& lane) {
      return lane.busy && lane.queue == queue;
    });
    if (!busy) return it;
  }
  return jobs_.end();
}

void PrintJobQueue::run(std::size_t index) {
  const AlternateSignalStack signalStack;  // a crash on this thread is still reported
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      std::deque<Job>::iterator next;
      wake_.wait(lock, [&] { return stopped_ || (next = nextRunnable()) != jobs_.end(); });
      if (stopped_) return;
      job = std::move(*next);
      jobs_.erase(next);
      Lane& lane = lanes_[index];
      // A cancel meant for an earlier job that had already ended must not kill this one.
      std::uint64_t pending = 0;
      if (lane.cancelFd >= 0) (void)!::read(lane.cancelFd, &pending, sizeof pending);
      lane.runningId = job.id;
      lane.queue = queueOf(job);
      lane.busy = true;
    }
    // Only this thread touches its lane's submitter; the other members are read under mutex_.
    runJob(job, lanes_[index]);
    {
      std::lock_guard lock(mutex_);
      Lane& lane = lanes_[index];
      lane.runningId = 0;
      lane.queue.clear();
      lane.busy = false;
    }
    // The printer is free again: a job of its that waited may go now.
    wake_.notify_all();
  }
}

PrintWorkerResult PrintJobQueue::submitRaw(Job& job, CupsRawSubmitter& submitter) {
  PrintWorkerResult result;
  std::optional<std::string> decoded;
  std::string_view bytes = job.job.document.bytes;
  if (job.job.base64) {
    decoded = decodeStrictBase64(bytes);
    if (!decoded) {
      result.description = "exit status: not Base64";
      result.failure = PrintFailure::unreadable;
      return result;
    }
    bytes = *decoded;
  }
  result.cupsJobId =
      submitter.submit(job.job.printer->printer()->name(), job.job.title, bytes, job.job.options);
  const bool submitted = result.cupsJobId > 0;
  result.printed = submitted;
  result.description = submitted ? "printed" : "not printed";
  result.failure = submitted ? PrintFailure::none : PrintFailure::cupsRefused;
  return result;
}

void PrintJobQueue::runJob(Job& job, Lane& lane) {
  PrintWorkerResult result{false, "not started: no printer"};
  result.failure = PrintFailure::notStarted;
  try {
    if (job.job.printer && job.job.printer->raw && !job.job.printer->raster &&
        !job.job.document.file && job.job.options.pageRanges.empty()) {
      // A raw job's bytes go to the printer unchanged: nothing in them is read, so no worker
      // process is needed (only our own strict Base64 decoder looks at them). A raster printer's
      // documents may be pictures to render: those go through the worker.
      if (!lane.raw) lane.raw = std::make_unique<CupsRawSubmitter>();
      result = submitRaw(job, *lane.raw);
    } else if (job.job.printer) {
      // The printer's defaults and custom settings in points, as the worker lays them out.
      if (const std::optional<PdfLayout::Sheet> sheet = job.job.printer->sheet()) {
        WorkerJob workerJob;
        workerJob.queue = job.job.printer->printer()->name();
        workerJob.title = job.job.title;
        workerJob.sheet = *sheet;
        workerJob.maxPages = job.job.printer->maxPages;
        workerJob.raw = job.job.printer->raw;
        workerJob.raster = job.job.printer->raster;
        workerJob.base64 = job.job.base64;
        workerJob.options = std::move(job.job.options);
        result = PrintWorkerProcess::run(executable_, workerJob, std::move(job.job.document),
                                         limits_, lane.cancelFd);
      }
    }
  } catch (const std::exception&) {
    // Out of memory for the job file, say: reported like any failure.
    result = PrintWorkerResult{false, "not started: out of memory"};
    result.failure = PrintFailure::notStarted;
  }
  job.job.document = JobDocument{};
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
  }
  if (!job.ended) return;
  try {
    job.ended(result);
  } catch (const std::exception&) {
    // Nothing escapes the queue's thread.
  }
}

}  // namespace printagent
