// SPDX-License-Identifier: Apache-2.0
#include "app/PrintHandoffBinding.h"

#include "platform/MainQueue.h"
#include "printing/PrinterRegistry.h"
#include "printing/jobs/JobTracker.h"
#include "printing/jobs/PrintDispatch.h"

namespace printagent {

PrintHandoff bindPrintHandoff(MainQueue& mainQueue, std::shared_ptr<PrintBudget> budget) {
  PrintHandoff handoff;
  handoff.mainQueue = &mainQueue;
  handoff.budget = std::move(budget);
  handoff.prepare = [&mainQueue](std::string_view type, std::string url, JobDocument fileContent,
                                 PrintBudget::Reservation reservation) -> PrintHandoff::PrintWork {
    auto printer = lookUpPrinter(type);
    if (!printer) return {};
    // The job runs in a print worker while the server thread goes on; it holds the reservation
    // until it has ended, so the job counts against the budget until then.
    return
        [&mainQueue, printer = std::move(printer), type = std::string(type), url = std::move(url),
         fileContent = std::move(fileContent), reservation = std::move(reservation)]() mutable {
          dispatchPrint(mainQueue, std::move(printer), std::move(url), std::move(fileContent),
                        std::move(reservation), std::move(type));
        };
  };
  handoff.lookUp = [](std::string_view type) { return lookUpPrinter(type); };
  handoff.tracker = &JobTracker::shared();
  handoff.hasPrinters = [] { return !currentPrinterRegistry()->empty(); };
  return handoff;
}

}  // namespace printagent
