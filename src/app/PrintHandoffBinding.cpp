// SPDX-License-Identifier: Apache-2.0
#include "app/PrintHandoffBinding.h"

#include "platform/MainQueue.h"
#include "printing/PrintDispatch.h"
#include "printing/PrinterRegistry.h"

namespace printagent {

PrintHandoff bindPrintHandoff(MainQueue& mainQueue, std::shared_ptr<PrintBudget> budget) {
  PrintHandoff handoff;
  handoff.mainQueue = &mainQueue;
  handoff.budget = std::move(budget);
  handoff.prepare = [](std::string_view type, std::string url, std::string fileContent,
                       PrintBudget::Reservation reservation) -> PrintHandoff::PrintWork {
    auto printer = lookUpPrinter(type);
    if (!printer) return {};
    // The reservation lives as long as this work object: the job counts against the budget
    // until whoever runs the work is done with it.
    return [printer = std::move(printer), url = std::move(url),
            fileContent = std::move(fileContent), reservation = std::move(reservation)]() mutable {
      dispatchPrint(printer, url, std::move(fileContent));
    };
  };
  handoff.hasPrinters = [] { return !currentPrinterRegistry()->empty(); };
  return handoff;
}

}  // namespace printagent
