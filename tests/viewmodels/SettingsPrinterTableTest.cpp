// SPDX-License-Identifier: Apache-2.0
#include "viewmodels/SettingsPrinterTable.h"

#include "viewmodels/SettingsViewController.h"
#include "viewmodels/SettingsViewFakes.h"

#include <gtest/gtest.h>

namespace printagent {
namespace {

// Drives the settings window's printer table through fakes: tests fill the public printers vector,
// set the selected row on the fake list, then call the handler that a click or a selection change
// would reach. The selection lives in the list, so the tests send tableViewSelectionDidChange to
// bring the enabled flags up to date, while removing, editing and test printing read the row at
// the moment of the call. Results are checked in the vector, in the number of list reloads and in
// the dialogs the fake window records.
SettingsPrinter printer(std::string type, std::string name) {
  return {type, name, {}, {}, {}};
}

class SettingsPrinterTableTest : public ::testing::Test {
 protected:
  SettingsPrinterTableTest() {
    // The constructor body runs after every member is built, so the fakes declared further down
    // already exist when their addresses are handed out.
    controller_->setWindow(&window_, [] {});
    table_->tableView = &listView_;
  }

  std::vector<std::string> types() const {
    std::vector<std::string> result;
    for (const auto& entry : table_->printers) result.push_back(entry.type);
    return result;
  }

  test::RecordingDefaults defaults_;
  // Declaration order matters: this needs defaults_, and table_ below is initialised from
  // controller_, so neither may move above what it uses.
  std::shared_ptr<SettingsViewController> controller_ =
      SettingsViewController::create(defaults_, {});
  std::shared_ptr<SettingsPrinterTable> table_ = controller_->printerTable();
  test::FakeListView listView_;
  test::FakeSheetPresenter window_;
};

TEST_F(SettingsPrinterTableTest, CellsByColumnIdentifierAndRow) {
  table_->printers = {printer("receipt", "Epson"), printer("label", "Zebra")};
  struct Case {
    std::optional<std::string_view> column;
    std::int64_t row;
    std::optional<std::string> cell;
  };
  // With two rows, 2 is the first row past the end. An unknown column, a missing column and a row
  // out of range give an empty optional, which is not the same as an empty string.
  const Case cases[] = {
      {"printerType", 0, "receipt"}, {"printerName", 1, "Zebra"}, {"printerKind", 0, {}},
      {std::nullopt, 0, {}},         {"printerType", 2, {}},      {"printerName", -1, {}},
  };
  EXPECT_EQ(table_->numberOfRows(), 2);
  for (const auto& c : cases) EXPECT_EQ(table_->objectValue(c.column, c.row), c.cell);
}

TEST_F(SettingsPrinterTableTest, DetailColumnsShowPaperMarginsAndTheLastReadiness) {
  table_->printers = {
      {"label", "Zebra", PaperSize{80, 200}, PaperMargins{5, 0, 7, 0}, PaperOrientation::landscape},
      printer("receipt", "Epson"),
      printer("spare", "Zebra"),
      printer("gone", "Old")};
  std::vector<std::vector<std::string>> asked;
  table_->readinessQuery = [&](const std::vector<std::string>& names) {
    asked.push_back(names);
    return std::map<std::string, PrinterReadiness>{{"Zebra", PrinterReadiness::ready},
                                                   {"Old", PrinterReadiness::notFound}};
  };
  EXPECT_EQ(table_->detailValue("readiness", 0), "unknown");  // not asked yet
  table_->refreshReadiness();
  // Four rows lead to one query with three names: Zebra stands in rows 0 and 2 but is asked once,
  // and names keep the order of their first appearance.
  EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"Zebra", "Epson", "Old"}}));

  struct Case {
    std::string_view column;
    std::int64_t row;
    std::optional<std::string> cell;
  };
  // Readiness is looked up by printer name, so row 2 is ready along with row 0. Epson was asked
  // but is absent from the answer and stays unknown, unlike Old, which was reported as not found.
  // The column printerType belongs to objectValue and is empty here.
  const Case cases[] = {
      {"paper", 0, "80\u00d7200 mm, landscape"},
      {"margins", 0, "5/0/7/0 mm"},
      {"paper", 1, "default"},
      {"margins", 1, "default"},
      {"readiness", 0, "ready"},
      {"readiness", 2, "ready"},
      {"readiness", 1, "unknown"},
      {"readiness", 3, "not found"},
      {"printerType", 0, {}},
      {"paper", 4, {}},
      {"margins", -1, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(table_->detailValue(c.column, c.row), c.cell) << c.column;
  // The two columns of the list itself are unchanged.
  EXPECT_EQ(table_->objectValue("paper", 0), std::nullopt);
}

TEST_F(SettingsPrinterTableTest, TestPagePrintsTheSelectedRowAsListed) {
  const SettingsPrinter edited{
      "label", "Zebra", PaperSize{80, 200}, {}, PaperOrientation::portrait};
  table_->printers = {printer("receipt", "Epson"), edited};
  std::vector<SettingsPrinter> printed;
  // The fake calls done before it returns, so testPrintMessage can be checked right after the
  // call.
  table_->testPrint = [&](const SettingsPrinter& p, std::function<void(TestPrintOutcome)> done) {
    printed.push_back(p);
    done(p.name == "Zebra" ? TestPrintOutcome{true, ""} : TestPrintOutcome{false, "offline"});
  };
  table_->printTestPageForSelectedRow();  // nothing selected
  EXPECT_TRUE(printed.empty());
  EXPECT_FALSE(table_->testPageEnabled.get());

  listView_.selected = 1;
  table_->tableViewSelectionDidChange(&listView_);
  EXPECT_TRUE(table_->testPageEnabled.get());
  table_->printTestPageForSelectedRow();
  // Whole entries are compared, so the paper size and orientation must reach the callback too, not
  // just the name.
  EXPECT_EQ(printed, std::vector<SettingsPrinter>{edited});
  EXPECT_EQ(table_->testPrintMessage.get(), "Test page sent to Zebra.");

  // No selection notice is sent this time. The row is read from the list when printing starts, so
  // Epson in row 0 is used and not row 1, which was announced last.
  listView_.selected = 0;
  table_->printTestPageForSelectedRow();
  EXPECT_EQ(table_->testPrintMessage.get(), "Test page not printed on Epson: offline.");

  // A raw printer would take the PDF test page as commands: no test page for it.
  SettingsPrinter raw = printer("zpl", "Zebra");
  raw.raw = true;
  table_->printers.push_back(raw);
  listView_.selected = 2;
  table_->tableViewSelectionDidChange(&listView_);
  EXPECT_FALSE(table_->testPageEnabled.get());
  // Called in spite of the disabled flag: the method has to refuse a raw row by itself.
  table_->printTestPageForSelectedRow();
  EXPECT_EQ(printed.size(), 2u);  // the two above only
}

TEST_F(SettingsPrinterTableTest, AddOrReplaceReplacesTheFirstCanonicallyEqualTypeInPlace) {
  table_->printers = {printer("receipt", "A"), printer("Caf\u00e9", "B"), printer("label", "C"),
                      printer("Caf\u00e9", "D")};
  // The new type writes the accented letter as e plus a combining accent, the stored ones as a
  // single code point. The bytes differ but the texts are canonically equal, so row 1 is replaced,
  // while the equal type in row 3 stays.
  table_->addOrReplacePrinter(printer("Cafe\u0301", "New"));
  EXPECT_EQ(table_->printers[1], printer("Cafe\u0301", "New"));
  EXPECT_EQ(table_->printers[3], printer("Caf\u00e9", "D"));
  EXPECT_EQ(table_->numberOfRows(), 4);

  table_->addOrReplacePrinter(printer("Receipt", "E"));  // case-sensitive: a new entry
  EXPECT_EQ(types(),
            (std::vector<std::string>{"receipt", "Cafe\u0301", "label", "Caf\u00e9", "Receipt"}));
  EXPECT_EQ(listView_.reloads, 2);
}

TEST_F(SettingsPrinterTableTest, RemoveSelectedPrinterTakesOnlyAValidSelectedRow) {
  table_->printers = {printer("a", "1"), printer("b", "2"), printer("c", "3")};
  // With three rows, -1 stands for no selection and 3 is the first row past the end; erasing at
  // such a position would be undefined behaviour for the vector.
  for (std::int64_t row : {-1, 3, 7}) {
    listView_.selected = row;
    table_->removeSelectedPrinter();
  }
  EXPECT_EQ(table_->numberOfRows(), 3);
  EXPECT_EQ(listView_.reloads, 0);

  listView_.selected = 1;
  table_->removeSelectedPrinter();
  EXPECT_EQ(types(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(listView_.reloads, 1);

  table_->printers = {printer("only", "1")};
  // The fake's selection stays at 0 after the removal, so the second call meets an empty list with
  // a stale row. Reloads go from 1 to 2, not to 3.
  listView_.selected = 0;
  table_->removeSelectedPrinter();
  table_->removeSelectedPrinter();  // row 0 no longer exists
  EXPECT_TRUE(table_->printers.empty());
  EXPECT_EQ(listView_.reloads, 2);
}

TEST_F(SettingsPrinterTableTest, RemoveSegmentFollowsTheSelection) {
  table_->printers = {printer("a", "1")};
  EXPECT_FALSE(table_->removeSegmentEnabled.get());
  listView_.selected = 0;
  table_->tableViewSelectionDidChange(&listView_);
  EXPECT_TRUE(table_->removeSegmentEnabled.get());
  listView_.selected = -1;
  table_->tableViewSelectionDidChange(nullptr);  // not a list view: no change
  EXPECT_TRUE(table_->removeSegmentEnabled.get());
  table_->tableViewSelectionDidChange(&listView_);
  EXPECT_FALSE(table_->removeSegmentEnabled.get());
}

TEST_F(SettingsPrinterTableTest, DoubleClickWithoutARowOrWindowShowsNothing) {
  table_->tableViewWasDoubleClicked();  // empty list, nothing selected
  table_->printers = {printer("a", "1")};
  listView_.selected = 1;
  table_->tableViewWasDoubleClicked();
  EXPECT_TRUE(window_.dialogs.empty());

  // Row 0 is valid now, which leaves the missing window as the one reason for no dialog.
  controller_->setWindow(nullptr, nullptr);
  listView_.selected = 0;
  table_->tableViewWasDoubleClicked();
  EXPECT_TRUE(window_.dialogs.empty());
}

TEST_F(SettingsPrinterTableTest, EditReplacesTheRowByPositionEvenWhenTheTypeChanges) {
  const SettingsPrinter first{"receipt", "Epson", PaperSize{80, 200}, PaperMargins{5, 0, 7, 0},
                              PaperOrientation::landscape};
  table_->printers = {first, printer("b", "2"), printer("label", "Zebra")};
  listView_.selected = 0;
  table_->tableViewWasDoubleClicked();
  auto dialog = window_.lastDialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->printerType.get(), "receipt");
  // A stored margin of 0 is shown as 0; an empty optional would mean that no value is given.
  EXPECT_EQ(dialog->marginRight.get(), std::optional<double>(0));
  EXPECT_EQ(dialog->addButtonTitle.get(), "Save");

  // The new type equals that of row 2. Matching by type, as addOrReplacePrinter does, would
  // overwrite row 2; an edit goes back to the row it was opened on, so two label entries remain.
  dialog->printerType.set("label");
  dialog->addWasPressed();
  EXPECT_EQ(types(), (std::vector<std::string>{"label", "b", "label"}));
  EXPECT_EQ(table_->printers[0].name, "Epson");
  EXPECT_EQ(table_->printers[0].margins, first.margins);
  EXPECT_EQ(table_->printers[2], printer("label", "Zebra"));
  EXPECT_EQ(listView_.reloads, 1);
}

TEST_F(SettingsPrinterTableTest, EditCancelledLeavesTheRow) {
  table_->printers = {printer("a", "1"), printer("b", "2")};
  listView_.selected = 1;
  table_->tableViewWasDoubleClicked();
  auto dialog = window_.lastDialog();
  ASSERT_TRUE(dialog);
  // This changes the dialog's own field; cancelling must drop it without touching the row or
  // reloading the list.
  dialog->printerName.set("changed");
  dialog->cancelWasPressed();
  EXPECT_EQ(table_->printers[1], printer("b", "2"));
  EXPECT_EQ(listView_.reloads, 0);
  EXPECT_EQ(window_.responses, std::vector<int>{0});
}

}  // namespace
}  // namespace printagent
