// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "settings/SettingsPrinter.h"
#include "viewmodels/Observable.h"
#include "viewmodels/PrinterSummary.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace printagent {

class PrinterListView;
class SettingsViewController;

/// The list of configured printers while the settings window is open: feeds the list view
/// (one row per printer), keeps the remove segment in step with the selection, and adds,
/// replaces, removes and edits entries. Stores nothing itself. Main thread only; keep it in a
/// shared_ptr so that an edit sheet's completion finds it only while it lives.
class SettingsPrinterTable : public std::enable_shared_from_this<SettingsPrinterTable> {
 public:
  static constexpr std::string_view kPrinterTypeColumn = "printerType";
  static constexpr std::string_view kPrinterNameColumn = "printerName";
  /// The columns after those two: paper, margins and readiness, in short form (detailValue).
  static constexpr std::string_view kPaperColumn = "paper";
  static constexpr std::string_view kMarginsColumn = "margins";
  static constexpr std::string_view kReadinessColumn = "readiness";

  /// Asks how ready the named system printers are; a name left out of the answer is unknown.
  using ReadinessQuery =
      std::function<std::map<std::string, PrinterReadiness>(const std::vector<std::string>&)>;
  /// Prints a printer's test page; `done` gets the outcome, on the main thread.
  using TestPrint =
      std::function<void(const SettingsPrinter&, std::function<void(TestPrintOutcome)> done)>;

  SettingsPrinterTable() = default;
  SettingsPrinterTable(const SettingsPrinterTable&) = delete;
  SettingsPrinterTable& operator=(const SettingsPrinterTable&) = delete;

  /// The list view that shows `printers` (not owned; none until the view is made).
  PrinterListView* tableView = nullptr;
  /// The settings view controller; the edit sheet goes on its window (not owned).
  SettingsViewController* parent = nullptr;
  /// The printers being edited; row i shows entry i, in load and add order.
  std::vector<SettingsPrinter> printers;
  /// Whether segment 1 (remove) of the add/remove control is enabled.
  Observable<bool> removeSegmentEnabled{false};
  /// Whether the test page button is enabled: while a row is selected.
  Observable<bool> testPageEnabled{false};

  /// Set by the window; either may be empty (readiness then stays unknown; no test page).
  ReadinessQuery readinessQuery;
  TestPrint testPrint;
  /// The readiness last asked for, by system printer name.
  Observable<std::map<std::string, PrinterReadiness>> readiness;
  /// What the last test print from the list came to; none before the first.
  Observable<std::optional<std::string>> testPrintMessage;

  std::int64_t numberOfRows() const;

  /// The cell text: the row's `type` for column "printerType", its `name` for "printerName";
  /// none for no column, another identifier, or a row outside the list.
  std::optional<std::string> objectValue(std::optional<std::string_view> columnIdentifier,
                                         std::int64_t row) const;

  /// The cell text of the paper, margins and readiness columns (paperSummary, marginsSummary,
  /// readinessText); none for another identifier or a row outside the list.
  std::optional<std::string> detailValue(std::string_view columnIdentifier, std::int64_t row) const;

  /// Enables the remove segment and the test page button when the list view has a selected
  /// row; none changes nothing.
  void tableViewSelectionDidChange(const PrinterListView* listView);

  /// Asks readinessQuery about the printers of the list (each name once) and keeps the answer.
  void refreshReadiness();

  /// Prints the test page of the selected row's printer as it stands in the list (saved or
  /// not); testPrintMessage says how it went.
  void printTestPageForSelectedRow();

  /// Opens the printer dialog in edit mode on the selected row and, on Save, replaces that row
  /// (by position, even when the type changed).
  void tableViewWasDoubleClicked();

  /// Replaces the first entry of the same type (canonically equal) in place, or appends.
  void addOrReplacePrinter(SettingsPrinter printer);

  /// Removes the selected row, if any.
  void removeSelectedPrinter();

 private:
  std::optional<std::size_t> selectedIndex() const;
  void reload();
};

}  // namespace printagent
