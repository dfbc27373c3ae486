// SPDX-License-Identifier: Apache-2.0
#include "viewmodels/PrinterSummary.h"

#include <charconv>

namespace printagent {
namespace {

// Builds the short texts that describe printers, paper and test prints. The functions keep no
// state and work from their arguments alone; sizes and margins go through number(), so lengths
// look the same in each of them.
constexpr const char* kTimes = "\xC3\x97";  // ×

// The shortest text that reads back as the number ("80", "62.5", "7.25").
std::string number(double value) {
  char text[32];
  // Adding 0.0 turns a negative zero into plain zero, which would otherwise print as "-0". The
  // shortest form of a double fits in 32 characters, so the result needs no error check, and the
  // decimal point does not depend on the locale.
  const auto result = std::to_chars(text, text + sizeof text, value + 0.0);
  return std::string(text, result.ptr);
}

std::string size(const PaperSize& paper) {
  return number(paper.width) + kTimes + number(paper.height) + " mm";
}

}  // namespace

std::string paperSummary(const SettingsPrinter& printer) {
  // Raw is tested before paper, so a size still stored on a raw printer does not show. A raster
  // setting counts only together with raw.
  if (printer.raw && printer.raster) {
    return printer.raster->language == RasterSettings::Language::zpl ? "raw, ZPL graphics"
                                                                     : "raw, ESC/POS raster";
  }
  if (printer.raw) return "raw";
  if (!printer.paperSize) return "default";
  const bool landscape = printer.orientation == PaperOrientation::landscape;
  return size(*printer.paperSize) + (landscape ? ", landscape" : ", portrait");
}

std::string marginsSummary(const SettingsPrinter& printer) {
  if (!printer.margins) return "default";
  const PaperMargins& m = *printer.margins;
  return number(m.top) + "/" + number(m.right) + "/" + number(m.bottom) + "/" + number(m.left) +
         " mm";
}

std::string readinessText(std::optional<PrinterReadiness> readiness) {
  if (!readiness) return "unknown";
  switch (*readiness) {
    case PrinterReadiness::ready:
      return "ready";
    case PrinterReadiness::offline:
      return "offline";
    case PrinterReadiness::paused:
      return "paused";
    case PrinterReadiness::notFound:
      return "not found";
  }
  return "unknown";
}

std::string paperChoiceTitle(const PaperChoice& choice) {
  return choice.name + " (" + size(choice.size) + ")";
}

std::string describeTestPrint(const std::string& printerName, const TestPrintOutcome& outcome) {
  if (outcome.sent) return "Test page sent to " + printerName + ".";
  // The full stop is added here, so a reason should come without one: "offline" ends the line as
  // ": offline.".
  return "Test page not printed on " + printerName + ": " +
         (outcome.reason.empty() ? std::string("it failed") : outcome.reason) + ".";
}

}  // namespace printagent
