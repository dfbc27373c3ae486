// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "printing/PrintWorkerLimits.h"

namespace printagent {

class PDFPrinter;

/// Print jobs, run one at a time in the order they were added, each in a print worker process
/// (PrintWorkerProcess), on a thread of the queue's own: jobs reach CUPS in order, and
/// whoever adds them is never held up by a document.
class PrintJobQueue {
 public:
  struct Job {
    std::shared_ptr<const PDFPrinter> printer;
    std::string title;
    std::string fileContent;  // the Base64 text, freed once the worker has it
    /// Called on the queue's thread once the job has ended: true when CUPS accepted it. Not
    /// called for a job that stop() drops or cancels.
    std::function<void(bool printed)> ended;
  };

  /// Starts the queue's thread. `executable` is the worker program.
  explicit PrintJobQueue(PrintWorkerLimits limits = {}, std::string executable = {});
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

  /// Kills the running worker, drops the waiting jobs (destroyed on the calling thread, with
  /// what their `ended` holds) and ends the thread; no `ended` runs after it returns. Jobs
  /// added later are dropped. Any thread but the queue's own; idempotent.
  void stop();

 private:
  void run();
  void runJob(Job& job);

  const PrintWorkerLimits limits_;
  const std::string executable_;
  int cancelFd_ = -1;  // eventfd: readable once stop() was called
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace printagent
