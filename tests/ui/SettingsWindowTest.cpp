// SPDX-License-Identifier: Apache-2.0
#include "ui/SettingsWindow.h"

#include "settings/InMemoryUserDefaults.h"
#include "settings/JsonFileUserDefaults.h"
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
#include <QToolButton>

#include <gtest/gtest.h>

#include <fstream>

namespace printagent {
namespace {

using nlohmann::json;

class SettingsWindowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (auto* window = SettingsWindow::current()) window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  SettingsWindow* open(UserDefaults& defaults) {
    SettingsActions actions;
    actions.systemPrinterNames = [] { return std::vector<std::string>{"Office", "Zebra"}; };
    actions.runningServerPort = [] { return std::optional<std::int64_t>(12212); };
    actions.rebuildRegistry = [this] { ++rebuilds_; };
    actions.restartServer = [this] { ++restarts_; };
    return SettingsWindow::open(defaults, actions);
  }

  template <typename T>
  static T* child(QWidget* parent, const char* name) {
    T* found = parent->findChild<T*>(name);
    EXPECT_TRUE(found) << name;
    return found;
  }

  static QString cell(QTableView* list, int row, int column) {
    return list->model()->index(row, column).data().toString();
  }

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
  EXPECT_EQ(list->model()->columnCount(), 2);
  QStringList rows;
  for (int row = 0; row < 2; ++row) rows << cell(list, row, 0) + "=" + cell(list, row, 1);
  rows.sort();
  EXPECT_EQ(rows, (QStringList{"label=Zebra", "receipt=Epson"}));
  EXPECT_EQ(child<QLineEdit>(window, "connectionPort")->text(), "8080");
  EXPECT_EQ(child<QLineEdit>(window, "connectionPort")->placeholderText(), "12212");

  auto* remove = child<QToolButton>(window, "removePrinterButton");
  EXPECT_FALSE(remove->isEnabled());
  list->selectRow(1);
  EXPECT_TRUE(remove->isEnabled());
  remove->click();
  EXPECT_EQ(list->model()->rowCount(), 1);
  EXPECT_FALSE(remove->isEnabled());

  // A second open brings the same window forward with its unsaved edits.
  child<QLineEdit>(window, "connectionPort")->setText("9999");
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
  EXPECT_EQ(port->text(), "");
  test::typeText(port, "+8081");

  child<QToolButton>(window, "addPrinterButton")->click();
  auto* dialog = window->findChild<SettingsPrinterDialog*>();
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->isModal());
  test::typeText(child<QLineEdit>(dialog, "printerType"), "receipt");
  child<QComboBox>(dialog, "printerSelection")->setCurrentIndex(0);
  test::typeText(child<QLineEdit>(dialog, "marginTop"), "5");
  child<QPushButton>(dialog, "addButton")->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(window->findChild<SettingsPrinterDialog*>());
  EXPECT_EQ(cell(child<QTableView>(window, "printerList"), 0, 0), "receipt");

  child<QPushButton>(window, "saveButton")->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(SettingsWindow::current());
  EXPECT_EQ(rebuilds_, 1);
  EXPECT_EQ(restarts_, 1);  // the server ran on 12212

  std::ifstream stream(file);
  const json stored = json::parse(stream);
  EXPECT_EQ(stored.at("ServerPort"), json(8081));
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

  loopback->click();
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
  EXPECT_TRUE(child<QCheckBox>(window, "onlyThisComputer")->isChecked());
}

TEST_F(SettingsWindowTest, FailedSaveIsShownAndTheWindowStays) {
  InMemoryUserDefaults defaults;
  SettingsWindow* window = open(defaults);
  auto* error = child<QLabel>(window, "saveErrorLabel");
  EXPECT_TRUE(error->isHidden());
  defaults.setFailsWrites(true);
  child<QPushButton>(window, "saveButton")->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(SettingsWindow::current(), window);
  EXPECT_FALSE(error->isHidden());
  EXPECT_EQ(error->text().toStdString(), SettingsViewController::kSaveFailedMessage);
  EXPECT_EQ(restarts_, 0);

  defaults.setFailsWrites(false);
  child<QPushButton>(window, "saveButton")->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(SettingsWindow::current());
  EXPECT_EQ(restarts_, 0);  // empty field: 12212, the port the server runs on
}

}  // namespace
}  // namespace printagent
