// SPDX-License-Identifier: Apache-2.0
// settings-preview: the settings window over sample settings held in memory, for looking at
// the layout. With --grab DIR it saves settings-window.png and printer-dialog.png (the edit
// dialog on the first row) and menu-bar-icon.png into DIR, prints "READY" and quits after --hold
// milliseconds.
#include "settings/InMemoryUserDefaults.h"
#include "ui/SettingsPrinterDialog.h"
#include "ui/SettingsWindow.h"
#include "viewmodels/SettingsPrinterTable.h"
#include "viewmodels/SettingsViewController.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QIcon>
#include <QTableView>
#include <QTimer>

#include <cstdio>

using namespace printagent;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addOption({"grab", "Save screenshots into <dir>.", "dir"});
  parser.addOption({"hold", "With --grab, quit after <ms> milliseconds.", "ms", "1500"});
  parser.process(app);

  InMemoryUserDefaults defaults(nlohmann::json{
      {"ServerPort", 12212},
      {"Printers",
       {{"label",
         {{"Name", "Zebra_GK420d"},
          {"PaperSize", {80.0, 200.0}},
          {"PaperOrientation", 1},
          {"Margins", {5.0, 0.0, 7.0, 0.0}}}},
        {"receipt", {{"Name", "Epson_TM-T20"}}},
        {"invoice", {{"Name", "Office_LaserJet"}, {"Margins", {10.0, 10.0, 10.0, 10.0}}}}}}});
  SettingsActions actions;
  actions.systemPrinterNames = [] {
    return std::vector<std::string>{"Office_LaserJet", "Zebra_GK420d", "Epson_TM-T20"};
  };
  actions.runningServerPort = [] { return std::optional<std::int64_t>(12212); };
  app.setWindowIcon(QIcon(":/MenuBarIcon"));
  SettingsWindow* window = SettingsWindow::open(defaults, actions);

  if (!parser.isSet("grab")) return app.exec();

  const QDir dir(parser.value("grab"));
  QIcon(":/MenuBarIcon").pixmap(88, 88).save(dir.filePath("menu-bar-icon.png"));
  QTimer::singleShot(400, window, [window, dir] {
    window->grab().save(dir.filePath("settings-window.png"));
    auto* list = window->findChild<QTableView*>("printerList");
    list->selectRow(0);
    window->controller()->printerTable()->tableViewWasDoubleClicked();
  });
  QTimer::singleShot(900, window, [window, dir] {
    if (auto* dialog = window->findChild<SettingsPrinterDialog*>()) {
      dialog->grab().save(dir.filePath("printer-dialog.png"));
    }
    std::puts("READY");
    std::fflush(stdout);
  });
  QTimer::singleShot(900 + parser.value("hold").toInt(), &app, &QApplication::quit);
  return app.exec();
}
