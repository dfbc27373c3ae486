// SPDX-License-Identifier: Apache-2.0
// settings-preview: the settings window over sample settings held in memory, for looking at
// the layout; the printing system and the server are stand-ins. With --grab DIR it saves into
// DIR settings-window.png (the label's row selected and its test page sent), printer-dialog.png
// (the edit dialog on that row, a landscape label), printer-dialog-portrait.png (the same
// switched to portrait) and menu-bar-icon.png, prints "READY" and quits after --hold
// milliseconds.
#include "settings/InMemoryUserDefaults.h"
#include "ui/SettingsPrinterDialog.h"
#include "ui/SettingsWindow.h"
#include "viewmodels/SettingsPrinterTable.h"
#include "viewmodels/SettingsViewController.h"

#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDir>
#include <QIcon>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <cstdio>

using namespace printagent;

namespace {

// What the sample printers offer, as CUPS would say it.
std::optional<PrinterPaper> samplePaper(const std::string& name) {
  const PaperChoice a4{"A4", {210, 297}, {4.2, 4.2, 4.2, 4.2}};
  const PaperChoice letter{"Letter", {215.9, 279.4}, {4.2, 4.2, 4.2, 4.2}};
  const PaperChoice a5{"A5", {148, 210}, {4.2, 4.2, 4.2, 4.2}};
  // Sizes are in millimetres: 4 x 25.4 = 101.6 and 6 x 25.4 = 152.4.
  const PaperChoice label4x6{"4x6", {101.6, 152.4}, {}};
  const PaperChoice label{"80x200mm", {80, 200}, {}};
  const PaperChoice roll{"80mm roll", {80, 297}, {0, 3, 0, 3}};
  // Each answer holds the printer's papers and then one paper from that same list. The names must
  // match those in the settings and actions below; any other name has no paper information.
  if (name == "Office_LaserJet") return PrinterPaper{{a4, letter, a5}, a4};
  if (name == "Zebra_GK420d") return PrinterPaper{{label4x6, label}, label4x6};
  if (name == "Epson_TM-T20") return PrinterPaper{{roll}, roll};
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addOption({"grab", "Save screenshots into <dir>.", "dir"});
  parser.addOption({"hold", "With --grab, quit after <ms> milliseconds.", "ms", "1500"});
  parser.process(app);

  // Declared before the window is opened because the window keeps using it. The label's 80 by 200
  // size matches the "80x200mm" paper of its printer.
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
  // The same port as ServerPort above and in the status text below; change the three together.
  actions.runningServerPort = [] { return std::optional<std::int64_t>(12212); };
  actions.serverStatus = [] { return std::string("Print server running on port 12212"); };
  actions.printerPaper = samplePaper;
  // Ignores the names it is asked about and gives each sample printer a different state.
  actions.printerReadiness = [](const std::vector<std::string>&) {
    return std::map<std::string, PrinterReadiness>{{"Zebra_GK420d", PrinterReadiness::ready},
                                                   {"Epson_TM-T20", PrinterReadiness::offline},
                                                   {"Office_LaserJet", PrinterReadiness::paused}};
  };
  // Calls done before returning, so the outcome is there without waiting for the event loop.
  actions.printTestPage = [](const SettingsPrinter&, std::function<void(TestPrintOutcome)> done) {
    done({true, ""});
  };
  app.setWindowIcon(QIcon(":/MenuBarIcon"));
  SettingsWindow* window = SettingsWindow::open(defaults, actions);

  // The timers below are set up only for screenshots; otherwise the window stays until the user
  // closes it.
  if (!parser.isSet("grab")) return app.exec();

  // The folder must exist already, as QDir does not make it.
  const QDir dir(parser.value("grab"));
  QIcon(":/MenuBarIcon").pixmap(88, 88).save(dir.filePath("menu-bar-icon.png"));
  // The delay lets the event loop show and lay out the window first. With the window as context,
  // the timer is dropped if the window is gone.
  QTimer::singleShot(400, window, [window, dir] {
    auto* list = window->findChild<QTableView*>("printerList");
    // Finds the row by its text in the first column, so the order of the list does not matter.
    for (int row = 0; row < list->model()->rowCount(); ++row) {
      if (list->model()->index(row, 0).data().toString() == "label") list->selectRow(row);
    }
    window->findChild<QPushButton*>("testPageButton")->click();
    window->grab().save(dir.filePath("settings-window.png"));
    // Comes after the grab, so the dialog is not yet open in the window's picture. It has 500 ms
    // to appear before the next timer.
    window->controller()->printerTable()->tableViewWasDoubleClicked();
  });
  QTimer::singleShot(900, window, [window, dir] {
    if (auto* dialog = window->findChild<SettingsPrinterDialog*>()) {
      dialog->grab().save(dir.filePath("printer-dialog.png"));
      // Index 1 is portrait in this list, while the stored PaperOrientation of 1 above stands for
      // landscape; the two numberings differ.
      dialog->findChild<QComboBox*>("paperOrientation")->setCurrentIndex(1);
      dialog->grab().save(dir.filePath("printer-dialog-portrait.png"));
    }
    std::puts("READY");
    // Output to a pipe is buffered, so without the flush a waiting script would see READY only at
    // exit.
    std::fflush(stdout);
  });
  // With the default hold this is 900 + 1500 = 2400 ms after start; a hold that is not a number
  // counts as 0.
  QTimer::singleShot(900 + parser.value("hold").toInt(), &app, &QApplication::quit);
  return app.exec();
}
