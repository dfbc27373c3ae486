// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "printing/jobs/JobTracker.h"
#include "server/endpoints/JobsMessages.h"
#include "server/endpoints/PrintHandoff.h"

namespace printagent {

/// The broker intake's one way to printing: the printer configured for a type, the print
/// budget, and the job tracker that prints and follows jobs. Everything the intake needs of the
/// job road goes through here. Thread-safe.
class BrokerJobRoad {
 public:
  using JobId = JobTracker::JobId;

  explicit BrokerJobRoad(PrintHandoff handoff);
  BrokerJobRoad(const BrokerJobRoad&) = delete;
  BrokerJobRoad& operator=(const BrokerJobRoad&) = delete;

  /// The printer configured for the type, or nullptr (also when nothing can print).
  std::shared_ptr<const PDFPrinter> printerFor(std::string_view type) const;

  /// A place for a job of `bytes` in the budget shared with the other intakes, waiting (this
  /// thread blocks) until earlier jobs have made room. Once stop() has been called the job
  /// goes ahead of the budget, as a job waiting on a stopping server does.
  PrintBudget::Reservation reserve(std::size_t bytes);

  /// Hands the job to the tracker, which tells `listener` its events (on the tracker's threads,
  /// under its locks: the listener only hands them on). Returns the job's number, 0 when the
  /// tracker has stopped (the job is dropped untold).
  JobId submit(JobsRequest request, std::shared_ptr<const PDFPrinter> printer,
               PrintBudget::Reservation reservation,
               std::optional<std::chrono::milliseconds> expireAfter, JobListener listener);

  /// Cancels an unfinished job; false when it has ended.
  bool cancel(JobId id);

  /// Tells `changed` the printers' readiness while the token is held (see JobTracker); a
  /// null token when nothing can print.
  std::shared_ptr<void> watchPrinters(
      std::function<void(const std::vector<PrinterReadiness>& printers, bool initial)> changed);

  /// Ends every wait in reserve().
  void stop();

 private:
  PrintHandoff handoff_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
};

}  // namespace printagent
