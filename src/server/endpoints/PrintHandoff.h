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
/// hand the job to the main queue. Unbound (the default), no type finds a printer.
struct PrintHandoff {
  /// The print of one matched job, ready to run on the main thread.
  using PrintWork = std::function<void()>;

  /// Looks the type up (exact, under canonical equivalence) and returns the work that
  /// prints url/fileContent on the printer found, holding its own reference to that
  /// printer; or an empty function when no printer is configured for the type. The work
  /// also holds `reservation`, the job's place in the budget, until the work object is
  /// destroyed: whoever runs the work gives the place back by being done with it. The session
  /// hands the work to the main queue only once the budget has granted that place.
  /// Called on the server's worker threads.
  std::function<PrintWork(std::string_view type, std::string url, JobDocument fileContent,
                          PrintBudget::Reservation reservation)>
      prepare;

  /// The bound on jobs handed over and not finished, shared by every session; the agent keeps
  /// one across server runs. None: each server run makes its own from its options.
  std::shared_ptr<PrintBudget> budget;

  /// Whether any type finds a printer now (for the status page). Any thread; may be empty.
  std::function<bool()> hasPrinters;

  /// Where the work runs; required when `prepare` is set.
  MainQueue* mainQueue = nullptr;

  /// The job endpoint's way to printing: the printer configured for a type (nullptr when
  /// none), and the tracker that prints and follows its jobs. Unset: /jobs refuses every job.
  std::function<std::shared_ptr<const PDFPrinter>(std::string_view type)> lookUp;
  JobTracker* tracker = nullptr;
};

}  // namespace printagent
