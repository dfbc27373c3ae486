// SPDX-License-Identifier: Apache-2.0
#include "viewmodels/SettingsPrinterTable.h"

#include "platform/CanonicalText.h"
#include "viewmodels/PrinterListView.h"
#include "viewmodels/SettingsPrinterDialogController.h"
#include "viewmodels/SettingsViewController.h"
#include "viewmodels/SheetPresenter.h"

#include <algorithm>
#include <utility>

namespace printagent {

// Answers the list view's cell questions from `printers` and applies the user's edits to that same
// vector. Display goes by row number, while selection always comes from the list view, so
// selectedIndex() checks its row against the vector before an edit, removal or test print uses it.
// Each of the changes made here ends in reload(), which has the view ask for its cells again. Test
// prints and edit sheets finish through callbacks that hold the table weakly and do nothing once
// it is gone.
std::int64_t SettingsPrinterTable::numberOfRows() const {
  return static_cast<std::int64_t>(printers.size());
}

std::optional<std::string> SettingsPrinterTable::objectValue(
    std::optional<std::string_view> columnIdentifier, std::int64_t row) const {
  // The range check comes before the cast: a row of -1 would otherwise turn into a huge index.
  if (!columnIdentifier || row < 0 || row >= numberOfRows()) return std::nullopt;
  const SettingsPrinter& entry = printers[static_cast<std::size_t>(row)];
  if (canonicallyEqual(*columnIdentifier, kPrinterNameColumn)) return entry.name;
  if (canonicallyEqual(*columnIdentifier, kPrinterTypeColumn)) return entry.type;
  return std::nullopt;
}

std::optional<std::string> SettingsPrinterTable::detailValue(std::string_view columnIdentifier,
                                                             std::int64_t row) const {
  if (row < 0 || row >= numberOfRows()) return std::nullopt;
  const SettingsPrinter& entry = printers[static_cast<std::size_t>(row)];
  if (canonicallyEqual(columnIdentifier, kPaperColumn)) return paperSummary(entry);
  if (canonicallyEqual(columnIdentifier, kMarginsColumn)) return marginsSummary(entry);
  if (canonicallyEqual(columnIdentifier, kReadinessColumn)) {
    const auto& known = readiness.get();
    const auto found = known.find(entry.name);
    // A printer missing from the last answer is passed on as none, which is not the same as a
    // known state.
    return readinessText(found == known.end() ? std::nullopt
                                              : std::optional<PrinterReadiness>(found->second));
  }
  return std::nullopt;
}

void SettingsPrinterTable::tableViewSelectionDidChange(const PrinterListView* listView) {
  if (!listView) return;
  removeSegmentEnabled.set(listView->selectedRow() != -1);
  // The test page is a PDF: a raw printer would get it as commands in its own language.
  const int row = listView->selectedRow();
  // The row is checked against the list as well, since it is about to index `printers`.
  testPageEnabled.set(row >= 0 && row < numberOfRows() &&
                      !printers[static_cast<std::size_t>(row)].raw);
}

void SettingsPrinterTable::refreshReadiness() {
  if (!readinessQuery) return;
  std::vector<std::string> names;
  for (const auto& entry : printers) {
    // Two entries may share one system printer, for example two types on the same name; it is
    // asked about once, in list order.
    if (std::find(names.begin(), names.end(), entry.name) == names.end()) {
      names.push_back(entry.name);
    }
  }
  // The whole map is replaced, so a name absent from the new answer loses its earlier readiness.
  readiness.set(readinessQuery(names));
}

void SettingsPrinterTable::printTestPageForSelectedRow() {
  const auto index = selectedIndex();
  if (!index || !testPrint || printers[*index].raw) return;
  const SettingsPrinter entry = printers[*index];
  // Set before the call, so that an outcome delivered during testPrint replaces this text and not
  // the other way round.
  testPrintMessage.set("Sending a test page to " + entry.name + "\u2026");
  testPrint(entry, [weakTable = weak_from_this(), name = entry.name](TestPrintOutcome outcome) {
    if (auto table = weakTable.lock()) {
      table->testPrintMessage.set(describeTestPrint(name, outcome));
    }
  });
}

void SettingsPrinterTable::tableViewWasDoubleClicked() {
  const auto index = selectedIndex();
  if (!index) return;
  auto dialog = std::make_shared<SettingsPrinterDialogController>();
  // The record has to be in place before viewDidLoad, which switches to edit mode only when it
  // finds one.
  dialog->printer = printers[*index];
  dialog->viewDidLoad();
  SheetPresenter* window = parent ? parent->window() : nullptr;
  if (!window) return;
  window->present(dialog,
                  [weakTable = weak_from_this(), weakDialog = std::weak_ptr(dialog)](int response) {
                    auto table = weakTable.lock();
                    auto dialog = weakDialog.lock();
                    if (!table || !dialog || response != 1 || !dialog->printer) return;
                    // The sheet kept the list view from changing its selection, so this is the
                    // edited row.
                    if (const auto row = table->selectedIndex()) {
                      table->printers[*row] = *dialog->printer;
                      table->reload();
                    }
                  });
}

void SettingsPrinterTable::addOrReplacePrinter(SettingsPrinter printer) {
  // With types "label" and "invoice" in the list, adding another "label" overwrites row 0 and the
  // count stays 2.
  auto same = std::find_if(printers.begin(), printers.end(), [&](const SettingsPrinter& entry) {
    return canonicallyEqual(entry.type, printer.type);
  });
  if (same != printers.end()) {
    *same = std::move(printer);
  } else {
    printers.push_back(std::move(printer));
  }
  reload();
}

void SettingsPrinterTable::removeSelectedPrinter() {
  const auto index = selectedIndex();
  if (!index) return;
  printers.erase(printers.begin() + static_cast<std::ptrdiff_t>(*index));
  reload();
}

std::optional<std::size_t> SettingsPrinterTable::selectedIndex() const {
  if (!tableView) return std::nullopt;
  const std::int64_t row = tableView->selectedRow();
  if (row < 0 || row >= numberOfRows()) return std::nullopt;
  return static_cast<std::size_t>(row);
}

void SettingsPrinterTable::reload() {
  if (tableView) tableView->reloadData();
}

}  // namespace printagent
