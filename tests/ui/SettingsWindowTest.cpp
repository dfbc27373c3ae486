// SPDX-License-Identifier: Apache-2.0
#include "ui/SettingsWindow.h"

#include "settings/InMemoryUserDefaults.h"
#include "settings/JsonFileUserDefaults.h"
#include "settings/LayeredUserDefaults.h"
#include "support/TempDir.h"
#include "ui/QtTestApplication.h"
#include "ui/SettingsPrinterDialog.h"
#include "viewmodels/SettingsViewController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace printagent {
namespace {

using nlohmann::json;

class SettingsWindowTest : public ::testing::Test {
 protected:
  // A window left open would be handed to the next test by SettingsWindow::open(), together with
  // its old edits.
  void TearDown() override {
    if (auto* window = SettingsWindow::current()) window->close();
    // Deferred deletes wait for an event loop, and none runs here. A null receiver delivers them
    // for all objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The optional reload action lets a test refresh its store as the window opens.
  SettingsWindow* open(UserDefaults& defaults, std::function<void()> reload = {}) {
    SettingsActions actions;
    actions.reloadSettings = std::move(reload);
    actions.systemPrinterNames = [] { return std::vector<std::string>{"Office", "Zebra"}; };
    // The port a saved one is compared with: saving another port counts as a restart, saving 12212
    // does not.
    actions.runningServerPort = [] { return std::optional<std::int64_t>(12212); };
    actions.rebuildRegistry = [this] { ++rebuilds_; };
    actions.restartServer = [this] { ++restarts_; };
    return SettingsWindow::open(defaults, actions);
  }

  // Takes the parent because some tests look inside the printer dialog as well as the window. As
  // in the dialog tests, a miss is recorded and null returned.
  template <typename T>
  static T* child(QWidget* parent, const char* name) {
    T* found = parent->findChild<T*>(name);
    EXPECT_TRUE(found) << name;
    return found;
  }

  // Reads through the model, so the result is the text the user sees in the cell. Columns run
  // type, printer, paper, margins, status.
  static QString cell(QTableView* list, int row, int column) {
    return list->model()->index(row, column).data().toString();
  }

  // Both start at 0 in each test, since GoogleTest builds a new fixture object for every one.
  int rebuilds_ = 0;
  int restarts_ = 0;
};

TEST_F(SettingsWindowTest, ShowsTheStoredPrintersAndPort) {
  InMemoryUserDefaults defaults(
      json{{"ServerPort", 8080},
           {"Printers", {{"label", {{"Name", "Zebra"}}}, {"receipt", {{"Name", "Epson"}}}}}});
  SettingsWindow* window = open(defaults);
  auto* list = child<QTableView>(window, "printerList");
  ASSERT_EQ(list->model()->rowCount(), 2);
  EXPECT_EQ(list->model()->columnCount(), 5);
  QStringList rows;
  for (int row = 0; row < 2; ++row) rows << cell(list, row, 0) + "=" + cell(list, row, 1);
  // Sorted because the test does not depend on the order in which the table lists the printers.
  rows.sort();
  EXPECT_EQ(rows, (QStringList{"label=Zebra", "receipt=Epson"}));
  EXPECT_EQ(child<QLineEdit>(window, "connectionPort")->text(), "8080");
  // The placeholder is the default port, visible when the field is empty.
  EXPECT_EQ(child<QLineEdit>(window, "connectionPort")->placeholderText(), "12212");

  auto* remove = child<QToolButton>(window, "removePrinterButton");
  // Removing needs a selected row, so the button follows the selection, and is disabled again once
  // the selected printer is gone.
  EXPECT_FALSE(remove->isEnabled());
  list->selectRow(1);
  EXPECT_TRUE(remove->isEnabled());
  remove->click();
  EXPECT_EQ(list->model()->rowCount(), 1);
  EXPECT_FALSE(remove->isEnabled());

  // A second open brings the same window forward with its unsaved edits.
  child<QLineEdit>(window, "connectionPort")->setText("9999");
  // The store still holds port 8080 and two printers, so 9999 and a single row can only come from
  // the window's own unsaved state.
  EXPECT_EQ(open(defaults), window);
  EXPECT_EQ(child<QLineEdit>(window, "connectionPort")->text(), "9999");
  EXPECT_EQ(list->model()->rowCount(), 1);
}

TEST_F(SettingsWindowTest, SaveWritesTheSettingsFileAndCloses) {
  test::TempDir dir;
  const auto file = dir / "settings.json";
  JsonFileUserDefaults defaults(file);
  SettingsWindow* window = open(defaults);
  auto* port = child<QLineEdit>(window, "connectionPort");
  // With nothing stored the field stays blank instead of showing the default as if it had been
  // set.
  EXPECT_EQ(port->text(), "");
  // A leading plus sign is accepted, and the port is stored as the number 8081.
  test::typeText(port, "+8081");

  child<QToolButton>(window, "addPrinterButton")->click();
  // The dialog is open when click() returns, so the test can find and fill it. It is looked up by
  // type alone, under the window that owns it.
  auto* dialog = window->findChild<SettingsPrinterDialog*>();
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->isModal());
  test::typeText(child<QLineEdit>(dialog, "printerType"), "receipt");
  // Index 0 is Office in the list from open().
  child<QComboBox>(dialog, "printerSelection")->setCurrentIndex(0);
  test::typeText(child<QLineEdit>(dialog, "marginTop"), "5");
  child<QPushButton>(dialog, "addButton")->click();
  // The closed dialog is deleted later too, so it has to be flushed before the check that none is
  // left.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(window->findChild<SettingsPrinterDialog*>());
  EXPECT_EQ(cell(child<QTableView>(window, "printerList"), 0, 0), "receipt");

  child<QPushButton>(window, "saveButton")->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(SettingsWindow::current());
  EXPECT_EQ(rebuilds_, 1);
  EXPECT_EQ(restarts_, 1);  // the server ran on 12212

  // Parses the file itself, so the check covers what is on disk and not what the store holds in
  // memory.
  std::ifstream stream(file);
  const json stored = json::parse(stream);
  EXPECT_EQ(stored.at("ServerPort"), json(8081));
  // The type becomes the key of the entry. No paper size was entered, so no size or orientation is
  // written, while the one margin of 5 is written as four numbers, the blanks as 0.
  EXPECT_EQ(stored.at("Printers"),
            json({{"receipt", {{"Name", "Office"}, {"Margins", {5.0, 0.0, 0.0, 0.0}}}}}));
}

TEST_F(SettingsWindowTest, ExposureControlsShowAndSaveTheirSettings) {
  InMemoryUserDefaults defaults(
      json{{"ListenAddress", "loopback"}, {"AllowedOrigins", {"https://a.example"}}});
  SettingsWindow* window = open(defaults);
  auto* loopback = child<QCheckBox>(window, "onlyThisComputer");
  auto* origins = child<QPlainTextEdit>(window, "allowedOrigins");
  EXPECT_EQ(loopback->text(), "Only this computer");
  EXPECT_TRUE(loopback->isChecked());
  EXPECT_EQ(origins->toPlainText(), "https://a.example");

  // Unchecks the box, which is stored as "all", the counterpart of "loopback".
  loopback->click();
  // One origin per line. The scheme and host are stored in lower case, and the newline at the end
  // adds no empty entry.
  origins->setPlainText("https://a.example\nHTTPS://Shop.Example.com\n");
  child<QPushButton>(window, "saveButton")->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(SettingsWindow::current());
  EXPECT_EQ(defaults.objectForKey("ListenAddress"), json("all"));
  EXPECT_EQ(defaults.objectForKey("AllowedOrigins"),
            json({"https://a.example", "https://shop.example.com"}));
}

TEST_F(SettingsWindowTest, OnlyThisComputerIsCheckedWhenNothingIsStored) {
  InMemoryUserDefaults defaults;
  SettingsWindow* window = open(defaults);
  // An empty store means this computer only: opening up to the network takes a deliberate change.
  EXPECT_TRUE(child<QCheckBox>(window, "onlyThisComputer")->isChecked());
}

TEST_F(SettingsWindowTest, FailedSaveIsShownAndTheWindowStays) {
  InMemoryUserDefaults defaults;
  SettingsWindow* window = open(defaults);
  auto* error = child<QLabel>(window, "saveErrorLabel");
  EXPECT_TRUE(error->isHidden());
  test::typeText(child<QLineEdit>(window, "connectionPort"), "12212");  // an edit to write
  // Switched on after opening, so that only the save meets the failure.
  defaults.setFailsWrites(true);
  child<QPushButton>(window, "saveButton")->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Checked after the deferred deletes are delivered, so a window that was closing would already
  // be gone. It must be an assertion because the rest of the test uses the window.
  ASSERT_EQ(SettingsWindow::current(), window);
  EXPECT_FALSE(error->isHidden());
  EXPECT_EQ(error->text().toStdString(), SettingsViewController::kSaveFailedMessage);
  // A port that was not stored must not restart the server.
  EXPECT_EQ(restarts_, 0);

  // The typed port is still in the window, so the same button succeeds once writing works again.
  defaults.setFailsWrites(false);
  child<QPushButton>(window, "saveButton")->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(SettingsWindow::current());
  EXPECT_EQ(restarts_, 0);  // 12212, the port the server runs on
}

TEST_F(SettingsWindowTest, ShowsAndSavesTheMostPagesPerDocument) {
  InMemoryUserDefaults defaults(json{{"MaxPages", 500}});
  SettingsWindow* window = open(defaults);
  auto* pages = child<QLineEdit>(window, "maxPages");
  EXPECT_EQ(pages->text(), "500");
  // Shown in an empty field: the limit that applies when none is set.
  EXPECT_EQ(pages->placeholderText(), "10000");
  auto* label = child<QLabel>(window, "maxPagesLabel");
  EXPECT_EQ(label->text(), "Most pages per document:");
  // The buddy ties the label to its field, which Qt uses for keyboard shortcuts and accessibility.
  EXPECT_EQ(label->buddy(), pages);

  // typeText() adds to the field, so without clearing it 500 would become 5000.
  pages->clear();
  test::typeText(pages, "0");
  child<QPushButton>(window, "saveButton")->click();
  // Zero pages is refused with its own message, the window stays open, and the stored 500 is
  // untouched.
  EXPECT_EQ(SettingsWindow::current(), window);
  EXPECT_EQ(child<QLabel>(window, "saveErrorLabel")->text().toStdString(),
            SettingsViewController::kMaxPagesMessage);
  EXPECT_EQ(defaults.objectForKey("MaxPages"), json(500));

  pages->clear();
  test::typeText(pages, "250");
  child<QPushButton>(window, "saveButton")->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(SettingsWindow::current());
  EXPECT_EQ(defaults.objectForKey("MaxPages"), json(250));
  // Nothing else was edited, so nothing else was written.
  EXPECT_FALSE(defaults.objectForKey("ServerPort"));
  EXPECT_FALSE(defaults.objectForKey("Printers"));
}

// The window and the command line on one settings file: the window opens on the file as it is
// then, and its Save keeps what the command line changed while it was open.
TEST_F(SettingsWindowTest, OpensOnTheFileAsItIsAndSavesOnTopOfIt) {
  test::TempDir dir;
  const auto file = dir / "settings.json";
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // either store is made.
  std::ofstream(file) << R"({"ServerPort": 8080, "Printers": {"receipt": {"Name": "Epson"}}})";
  JsonFileUserDefaults defaults(file);
  // Two stores on one file play the parts of two processes.
  JsonFileUserDefaults commandLine(file);
  // Written after the window's store was made, so that store has to reread the file to learn of
  // it.
  ASSERT_TRUE(commandLine.setObject("ServerPort", 8181));

  // The window runs this action before it fills its fields, which is why it shows 8181 and not the
  // 8080 the file began with.
  SettingsWindow* window = open(defaults, [&defaults] { defaults.refresh(); });
  auto* port = child<QLineEdit>(window, "connectionPort");
  EXPECT_EQ(port->text(), "8181");

  // These changes come while the window is open and showing older values. Writing back everything
  // it shows would lose the new label printer and the origin.
  ASSERT_TRUE(commandLine.setObject(
      "Printers", json{{"receipt", {{"Name", "Epson"}}}, {"label", {{"Name", "Zebra"}}}}));
  ASSERT_TRUE(commandLine.setObject("AllowedOrigins", json{"https://shop.example"}));
  port->clear();
  test::typeText(port, "9090");
  child<QPushButton>(window, "saveButton")->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(SettingsWindow::current());

  std::ifstream stream(file);
  // Compares the whole document, so a lost key, an extra one or an old value all fail. Only the
  // port was edited here, and only the port comes from the window.
  EXPECT_EQ(json::parse(stream),
            (json{{"ServerPort", 9090},
                  {"Printers", {{"receipt", {{"Name", "Epson"}}}, {"label", {{"Name", "Zebra"}}}}},
                  {"AllowedOrigins", {"https://shop.example"}}}));
}

TEST_F(SettingsWindowTest, StatusReadinessAndTestPageAreShownWhileOpen) {
  InMemoryUserDefaults defaults(json{{"Printers",
                                      {{"label",
                                        {{"Name", "Zebra"},
                                         {"PaperSize", {80.0, 200.0}},
                                         {"PaperOrientation", 1},
                                         {"Margins", {5.0, 0.0, 7.0, 0.0}}}},
                                       {"receipt", {{"Name", "Epson"}}}}}});
  // Stands for the server's status text, which can change while the window is open.
  Observable<std::string> status{"Print server not running"};
  int readinessQueries = 0;
  std::vector<SettingsPrinter> printed;
  // Built by hand instead of through open(), because this test supplies the status, readiness and
  // test page actions.
  SettingsActions actions;
  actions.serverStatus = [&] { return status.get(); };
  actions.observeServerStatus = [&](std::function<void()> observer) {
    return status.observe(std::move(observer));
  };
  // Counts its calls, so the test can tell when the window asks. The answer maps printer names,
  // not types, to a state.
  actions.printerReadiness = [&](const std::vector<std::string>&) {
    ++readinessQueries;
    return std::map<std::string, PrinterReadiness>{{"Zebra", PrinterReadiness::ready},
                                                   {"Epson", PrinterReadiness::offline}};
  };
  actions.printTestPage = [&](const SettingsPrinter& printer,
                              std::function<void(TestPrintOutcome)> done) {
    printed.push_back(printer);
    done({true, ""});
  };
  SettingsWindow* window = SettingsWindow::open(defaults, actions);
  EXPECT_EQ(window->windowTitle(), "Print Agent Settings");
  EXPECT_FALSE(window->windowIcon().isNull());

  auto* label = child<QLabel>(window, "serverStatus");
  EXPECT_EQ(label->text(), "Print server not running");
  // The label follows within this call, with no events delivered in between.
  status.set("Print server running on port 12212");
  EXPECT_EQ(label->text(), "Print server running on port 12212");

  auto* list = child<QTableView>(window, "printerList");
  EXPECT_EQ(readinessQueries, 1);  // asked when shown
  // The row order is not assumed: if label is in row 0 the other printer is in row 1, and 1 -
  // labelRow finds it either way.
  const int labelRow = cell(list, 0, 0) == "label" ? 0 : 1;
  // A stored orientation of 1 means landscape, unlike the index in the printer dialog's combo box,
  // where landscape is 0.
  EXPECT_EQ(cell(list, labelRow, 2), "80\u00d7200 mm, landscape");
  // The order is top/right/bottom/left, as in the stored list.
  EXPECT_EQ(cell(list, labelRow, 3), "5/0/7/0 mm");
  EXPECT_EQ(cell(list, labelRow, 4), "ready");
  EXPECT_EQ(cell(list, 1 - labelRow, 2), "default");
  EXPECT_EQ(cell(list, 1 - labelRow, 4), "offline");
  EXPECT_EQ(list->model()->headerData(4, Qt::Horizontal).toString(), "Status");

  // Asked again only while the window is visible.
  auto* timer = window->findChild<QTimer*>();
  // Found by type alone, so a second QTimer under the window could be picked up here instead of
  // the one that asks for readiness.
  ASSERT_TRUE(timer);
  EXPECT_TRUE(timer->isActive());
  window->hide();
  EXPECT_FALSE(timer->isActive());
  window->show();
  EXPECT_TRUE(timer->isActive());
  // Showing the window asks at once instead of waiting for the timer, which takes the count from 1
  // to 2.
  EXPECT_EQ(readinessQueries, 2);

  auto* testPage = child<QPushButton>(window, "testPageButton");
  // Like removing, the test page needs a selected printer.
  EXPECT_FALSE(testPage->isEnabled());
  list->selectRow(labelRow);
  ASSERT_TRUE(testPage->isEnabled());
  testPage->click();
  ASSERT_EQ(printed.size(), 1u);
  // The selected row leads to the printer in that row, wherever the table put it.
  EXPECT_EQ(printed[0].type, "label");
  auto* message = child<QLabel>(window, "testPrintMessage");
  EXPECT_FALSE(message->isHidden());
  EXPECT_EQ(message->text(), "Test page sent to Zebra.");
}

TEST_F(SettingsWindowTest, EscapeCancelsAndEnterSaves) {
  InMemoryUserDefaults defaults;
  SettingsWindow* window = open(defaults);
  auto* port = child<QLineEdit>(window, "connectionPort");
  test::typeText(port, "8080");
  // Escape in the field closes the window, and the typed 8080 never reaches the store.
  test::pressKey(port, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(SettingsWindow::current());
  EXPECT_FALSE(defaults.objectForKey("ServerPort"));

  window = open(defaults);
  // The first window is deleted, so the field has to be looked up again in the new one. The old
  // pointer no longer refers to a live widget.
  port = child<QLineEdit>(window, "connectionPort");
  test::typeText(port, "8080");
  // Return in a line edit triggers the save without a click on the button.
  test::pressKey(port, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(SettingsWindow::current());
  EXPECT_EQ(defaults.objectForKey("ServerPort"), json(8080));
}

TEST_F(SettingsWindowTest, KeysTheAdministratorLockedAreReadOnly) {
  test::TempDir admin;
  std::ofstream(admin / "settings.json")
      << R"({"ServerPort": 9100, "Locked": ["ServerPort", "Printers"]})";
  InMemoryUserDefaults user;
  // The administrator's folder is layered over an empty user store, so the 9100 shown can only
  // come from there.
  LayeredUserDefaults defaults(user, ManagedSettings::load(admin.path()));
  SettingsWindow* window = open(defaults);
  EXPECT_FALSE(child<QLineEdit>(window, "connectionPort")->isEnabled());
  EXPECT_EQ(child<QLineEdit>(window, "connectionPort")->text(), "9100");
  // Locking Printers takes away adding as well as removing.
  EXPECT_FALSE(child<QToolButton>(window, "addPrinterButton")->isEnabled());
  EXPECT_FALSE(child<QToolButton>(window, "removePrinterButton")->isEnabled());
  // Locks work key by key: settings that are not listed stay editable.
  EXPECT_TRUE(child<QLineEdit>(window, "maxPages")->isEnabled());
  EXPECT_TRUE(child<QCheckBox>(window, "onlyThisComputer")->isEnabled());
}

}  // namespace
}  // namespace printagent
