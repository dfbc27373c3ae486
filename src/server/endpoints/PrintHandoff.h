// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "printing/jobs/JobDocument.h"
#include "server/endpoints/PrintBudget.h"

namespace printagent {

class JobTracker;
class MainQueue;
class PDFPrinter;

/// What a print session needs of printing: find the printer configured for a job's type and
/// hand the job to the job service. Unbound (the default), no type finds a printer.
struct PrintHandoff {
  /// The hand-over of one matched job to printing; it returns at once.
  using PrintWork = std::function<void()>;

  /// Looks the type up (exact, under canonical equivalence) and returns the work that hands
  /// url/fileContent to printing on the printer found, holding its own reference to that
  /// printer; or an empty function when no printer is configured for the type. The work
  /// holds `reservation`, the job's place in the budget, and passes it on to the job, which
  /// gives it back once it has ended. The session runs the work on its own server thread, in
  /// the order of its replies, once the budget has granted that place.
  /// Called on the server's worker threads.
  std::function<PrintWork(std::string_view type, std::string url, JobDocument fileContent,
                          PrintBudget::Reservation reservation)>
      prepare;

  /// The bound on jobs handed over and not finished, shared by every session; the agent keeps
  /// one across server runs. None: each server run makes its own from its options.
  std::shared_ptr<PrintBudget> budget;

  /// Whether any type finds a printer now (for the status page). Any thread; may be empty.
  std::function<bool()> hasPrinters;

  /// Where a failed job's notice is posted ("QZPrintFailure": the desktop's observers run on
  /// the main thread); required when `prepare` is set.
  MainQueue* mainQueue = nullptr;

  /// The job endpoint's way to printing: the printer configured for a type (nullptr when
  /// none), and the tracker that prints and follows its jobs. Unset: /jobs refuses every job.
  std::function<std::shared_ptr<const PDFPrinter>(std::string_view type)> lookUp;
  JobTracker* tracker = nullptr;
};

}  // namespace printagent
