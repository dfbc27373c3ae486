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

#include "printing/JobDocument.h"
#include "printing/JobOptions.h"
#include "printing/PrintWorkerLimits.h"
#include "printing/PrintWorkerProcess.h"

namespace printagent {

class PDFPrinter;

/// Print jobs, run one at a time in the order they were added, each in a print worker process
/// (PrintWorkerProcess), on a thread of the queue's own: jobs reach CUPS in order, and
/// whoever adds them is never held up by a document.
class PrintJobQueue {
 public:
  struct Job {
    /// The job's number for cancel(); 0: the job cannot be canceled.
    std::uint64_t id = 0;
    std::shared_ptr<const PDFPrinter> printer;
    std::string title;
    /// The document: Base64 text (`base64`) or its bytes; let go once the worker has it.
    JobDocument document;
    bool base64 = true;
    JobOptions options;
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

  /// Takes the job numbered `id` out of the queue, or kills its worker when it runs. Any
  /// thread; the job is destroyed on the calling thread when removed.
  Cancel cancel(std::uint64_t id);

  /// Kills the running worker, drops the waiting jobs (destroyed on the calling thread, with
  /// what their `ended` holds) and ends the thread; no `ended` runs after it returns. Jobs
  /// added later are dropped. Any thread but the queue's own; idempotent.
  void stop();

 private:
  void run();
  void runJob(Job& job);
  void signalCancel();

  const PrintWorkerLimits limits_;
  const std::string executable_;
  int cancelFd_ = -1;  // eventfd: readable once the running worker is to be killed
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::uint64_t runningId_ = 0;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace printagent
