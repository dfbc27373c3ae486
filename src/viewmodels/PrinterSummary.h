// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Paper.h"
#include "settings/SettingsPrinter.h"

namespace printagent {

/// Whether a configured printer's system printer can print now.
enum class PrinterReadiness { ready, offline, paused, notFound };

/// A paper size a system printer offers, with the margins it reports for it (millimetres).
struct PaperChoice {
  std::string name;
  PaperSize size;
  PaperMargins margins;
  friend bool operator==(const PaperChoice&, const PaperChoice&) = default;
};

/// What a system printer says about paper: the sizes it offers and the default that print
/// settings start from (its margins are the printer's default margins).
struct PrinterPaper {
  std::vector<PaperChoice> choices;
  std::optional<PaperChoice> defaultPaper;
  friend bool operator==(const PrinterPaper&, const PrinterPaper&) = default;
};

/// How a test print ended; `reason` says why it was not sent.
struct TestPrintOutcome {
  bool sent = false;
  std::string reason;
};

/// The paper column: "80×200 mm, landscape" for a custom size (portrait when the orientation is
/// not landscape, as it prints), "default" without one, "raw" for a raw printer (no layout),
/// "raw, ESC/POS raster" or "raw, ZPL graphics" for one that draws documents in its language.
std::string paperSummary(const SettingsPrinter& printer);

/// The margins column: "5/0/7/0 mm" (top/right/bottom/left) for custom margins, else "default".
std::string marginsSummary(const SettingsPrinter& printer);

/// The status column: "ready", "offline", "paused", "not found"; "unknown" when the printing
/// system could not be asked.
std::string readinessText(std::optional<PrinterReadiness> readiness);

/// A size menu's item: "A4 (210×297 mm)".
std::string paperChoiceTitle(const PaperChoice& choice);

/// The line shown after a test print of `printerName`.
std::string describeTestPrint(const std::string& printerName, const TestPrintOutcome& outcome);

}  // namespace printagent
