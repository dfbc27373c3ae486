// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

#include "printing/jobs/JobDocument.h"
#include "printing/worker/PrintWorkerLimits.h"
#include "printing/worker/WorkerJob.h"

namespace printagent {

/// Why a print worker's job did not reach CUPS.
enum class PrintFailure {
  none,
  unreadable,   // not Base64, not a PDF, no pages
  overLimit,    // too many pages, an image too large, out of processor time, memory or time
  noLayout,     // the paper and margins leave no room
  cupsRefused,  // CUPS did not take the job (or the queue is gone)
  crashed,      // the worker died of another signal or ended with another status
  canceled,     // cancelFd became readable
  notStarted,   // the worker could not be started
};

/// How one run of the print worker ended.
struct PrintWorkerResult {
  using PrintFailure = printagent::PrintFailure;

  /// The worker decoded, laid out and submitted the job, and CUPS accepted it.
  bool printed = false;
  /// What happened, for people reading a test or benchmark: "printed", "exit status 12",
  /// "killed by signal 9", "out of time", "cancelled", "not started: ...".
  std::string description;
  PrintFailure failure = PrintFailure::none;
  /// The job's id at CUPS once the worker created it, 0 before; set also when the run failed
  /// after that (the worker cancels its own job at CUPS when it can, a killed worker cannot).
  int cupsJobId = 0;
  /// The pages of the laid-out document, 0 when unknown (raw jobs, or before the layout).
  int pages = 0;
};

/// The print worker: the program (print-agent-worker) that decodes, opens, lays out and
/// submits one document, so that a hostile document can only hurt its own job.
class PrintWorkerProcess {
 public:
  /// The worker installed with the running program: print-agent-worker beside it (a build
  /// folder), else ../lib/print-agent/print-agent-worker from its folder (an installed tree).
  /// A path set by setExecutableForTesting wins. Any thread.
  static std::string executable();

  /// Makes executable() answer `path` (tests run from a folder without the worker). Call
  /// before any job runs.
  static void setExecutableForTesting(std::string path);

  /// Runs one job in a new worker process and waits for its end. The worker gets, on file
  /// descriptor 3, a sealed memory file holding the job's header and `fileContent` (the
  /// job's Base64 text, or its bytes when `job.base64` is false, written there once and freed
  /// here before the worker starts); on descriptor 4 the write end of a pipe on which it
  /// reports "pages N" and "job N" (read into the result once it has ended); no other
  /// descriptor, a fixed argument list (no shell), the agent's environment (the worker's
  /// sandboxed layout step drops it), a process group of its own, and the address-space and
  /// processor-time limits of `limits`. A worker still running after `limits.wallClock`, or
  /// when `cancelFd` (when not -1) becomes readable, is killed with its whole group, as is
  /// whatever is left of the group when it ends. Blocks the calling thread; never throws.
  static PrintWorkerResult run(const std::string& executable, const WorkerJob& job,
                               std::string fileContent, const PrintWorkerLimits& limits,
                               int cancelFd = -1);

  /// The same for a document that may lie in a memory file of its own: that file is sealed
  /// read-only and the worker maps its range (given on descriptor 5) where it is; a file that
  /// cannot be sealed (still mapped for writing) is copied into the job's memory file instead.
  static PrintWorkerResult run(const std::string& executable, const WorkerJob& job,
                               JobDocument document, const PrintWorkerLimits& limits,
                               int cancelFd = -1);
};

}  // namespace printagent
