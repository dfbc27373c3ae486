// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "printing/cups/CupsRawSubmitter.h"
#include "printing/jobs/JobDocument.h"
#include "printing/jobs/JobOptions.h"
#include "printing/jobs/PrintJob.h"
#include "printing/worker/PrintWorkerLimits.h"
#include "printing/worker/PrintWorkerProcess.h"

namespace printagent {

class PDFPrinter;

/// Print jobs, each run in a print worker process (PrintWorkerProcess) on threads of the queue's
/// own: jobs for different printers are prepared side by side (as many at once as there are
/// lanes), while each printer's jobs run one at a time in the order they were added, so they
/// reach CUPS in that order. Whoever adds jobs is never held up by a document.
class PrintJobQueue {
 public:
  struct Job {
    /// The job's number for cancel(); 0: the job cannot be canceled.
    std::uint64_t id = 0;
    /// The job; its document is let go once the worker (or CUPS) has it.
    PrintJob job;
    /// Called on the queue's thread once the job has ended, with how. Not called for a job
    /// that stop() drops or cancels, nor for one that cancel() takes out of the queue.
    std::function<void(const PrintWorkerResult& result)> ended;
  };

  /// What cancel() did.
  enum class Cancel {
    removed,   // the job had not started: it is gone, its `ended` never runs
    stopping,  // its worker is being killed: `ended` runs with the worker's result
    unknown,   // no such job waits or runs (it has ended, or never was)
  };

  /// The number of lanes by default: the processor cores, from 2 to 8.
  static std::size_t defaultLanes();

  /// Starts a thread for each of `lanes` lanes (at least one). `executable` is the worker
  /// program.
  explicit PrintJobQueue(PrintWorkerLimits limits = {}, std::string executable = {},
                         std::size_t lanes = defaultLanes());
  /// stop().
  ~PrintJobQueue();
  PrintJobQueue(const PrintJobQueue&) = delete;
  PrintJobQueue& operator=(const PrintJobQueue&) = delete;

  /// The process's queue: default limits, the worker installed with the program
  /// (PrintWorkerProcess::executable() at first use).
  static PrintJobQueue& shared();

  /// Queues the job and returns at once; the print settings are read from CUPS on the queue's
  /// thread when the job's turn comes. After stop() the job is dropped. Any thread.
  void add(Job job);

  /// Takes the job numbered `id` out of the queue, or kills its worker when it runs. Any
  /// thread; the job is destroyed on the calling thread when removed.
  Cancel cancel(std::uint64_t id);

  /// Kills the running workers, drops the waiting jobs (destroyed on the calling thread, with
  /// what their `ended` holds) and ends the threads; no `ended` runs after it returns. Jobs
  /// added later are dropped. Any thread but the queue's own; idempotent.
  void stop();

 private:
  // One thread's place: the job it runs, and how that job's worker is told to stop.
  struct Lane {
    int cancelFd = -1;  // eventfd: readable once the running worker is to be killed
    std::uint64_t runningId = 0;
    std::string queue;  // the printer whose job runs; empty when idle
    bool busy = false;
    std::unique_ptr<CupsRawSubmitter> raw;  // made and used by the lane's thread
  };

  void run(std::size_t lane);
  void runJob(Job& job, Lane& lane);
  static PrintWorkerResult submitRaw(Job& job, CupsRawSubmitter& submitter);
  static std::string queueOf(const Job& job);
  // The first waiting job whose printer runs no job now, or jobs_.end(). Under mutex_.
  std::deque<Job>::iterator nextRunnable();

  const PrintWorkerLimits limits_;
  const std::string executable_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::vector<Lane> lanes_;
  bool stopped_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace printagent
