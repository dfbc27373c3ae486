// SPDX-License-Identifier: Apache-2.0
#include "app/PrintHandoffBinding.h"

#include "platform/MainQueue.h"
#include "printing/PrintDispatch.h"
#include "printing/PrinterRegistry.h"

namespace printagent {

PrintHandoff bindPrintHandoff(MainQueue& mainQueue) {
  PrintHandoff handoff;
  handoff.mainQueue = &mainQueue;
  handoff.prepare = [](std::string_view type, std::string url,
                       std::string fileContent) -> PrintHandoff::PrintWork {
    auto printer = lookUpPrinter(type);
    if (!printer) return {};
    return [printer = std::move(printer), url = std::move(url),
            fileContent = std::move(fileContent)]() mutable {
      dispatchPrint(printer, url, std::move(fileContent));
    };
  };
  return handoff;
}

}  // namespace printagent
