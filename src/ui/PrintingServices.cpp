// SPDX-License-Identifier: Apache-2.0
#include "ui/PrintingServices.h"

#include "printing/cups/QueueMedia.h"
#include "printing/cups/QueueStatus.h"
#include "printing/pdf/TestPage.h"

#include <utility>

namespace printagent {

namespace {

// Connects the settings screens to CUPS by storing three lambdas in SettingsActions, each of which
// runs a query or a print and converts the answer into the view models' types. None of them
// captures anything, so they can be copied and outlive the caller. A query that fails comes back
// as no value or an empty map, not as an error.
PaperChoice choiceFrom(const QueueMedia::Size& size) {
  return {size.name, {size.width, size.height}, {size.top, size.right, size.bottom, size.left}};
}

PrinterReadiness readinessFrom(QueueStatus::Readiness readiness) {
  switch (readiness) {
    case QueueStatus::Readiness::ready:
      return PrinterReadiness::ready;
    case QueueStatus::Readiness::offline:
      return PrinterReadiness::offline;
    case QueueStatus::Readiness::paused:
      return PrinterReadiness::paused;
    case QueueStatus::Readiness::notFound:
      return PrinterReadiness::notFound;
  }
  // Reached only by a value outside the four enumerators.
  return PrinterReadiness::notFound;
}

}  // namespace

void addPrintingServices(SettingsActions& actions) {
  actions.printerPaper = [](const std::string& name) -> std::optional<PrinterPaper> {
    const auto media = QueueMedia::query(name);
    if (!media) return std::nullopt;
    PrinterPaper paper;
    for (const auto& size : media->sizes) paper.choices.push_back(choiceFrom(size));
    if (media->defaultSize) paper.defaultPaper = choiceFrom(*media->defaultSize);
    return paper;
  };
  actions.printerReadiness = [](const std::vector<std::string>& names) {
    std::map<std::string, PrinterReadiness> result;
    if (const auto readiness = QueueStatus::query(names)) {
      // Answers pair with names by position; a shorter answer leaves the remaining names out of
      // the map.
      for (std::size_t i = 0; i < names.size() && i < readiness->size(); ++i) {
        result[names[i]] = readinessFrom((*readiness)[i]);
      }
    }
    return result;
  };
  actions.printTestPage = [](const SettingsPrinter& printer,
                             std::function<void(TestPrintOutcome)> done) {
    // The outcome is known when print returns, so done runs inside this call.
    TestPage::Outcome outcome = TestPage::print(printer);
    if (done) done({outcome.sent, std::move(outcome.reason)});
  };
}

}  // namespace printagent
