// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "viewmodels/Observable.h"
#include "viewmodels/PrinterListView.h"
#include "viewmodels/SettingsActions.h"
#include "viewmodels/SheetPresenter.h"

#include <QWidget>

#include <memory>
#include <vector>

class QTimer;

namespace Ui {
class Settings;
}

namespace printagent {

class PrinterTableModel;
class SettingsViewController;
class UserDefaults;

/// The settings window, made from the "Settings" form and bound to a SettingsViewController.
/// It shows printer dialogs window-modal over itself and deletes itself when closed. While it
/// is visible it shows the server's status line as it changes and asks every few seconds how
/// ready the listed printers are; Escape cancels and Enter saves (or presses the focused button).
class SettingsWindow : public QWidget, public SheetPresenter, public PrinterListView {
  Q_OBJECT

 public:
  /// Shows the settings window: a new one that has the settings file read again
  /// (actions.reloadSettings) and shows it, or, while one is open, that one brought forward
  /// with its unsaved edits. `defaults` must outlive the window. Main thread, with a
  /// QApplication running.
  static SettingsWindow* open(UserDefaults& defaults, SettingsActions actions);

  /// The open settings window, or none.
  static SettingsWindow* current();

  SettingsWindow(UserDefaults& defaults, SettingsActions actions, QWidget* parent = nullptr);
  ~SettingsWindow() override;

  const std::shared_ptr<SettingsViewController>& controller() const { return controller_; }

  void present(std::shared_ptr<SettingsPrinterDialogController> dialog,
               std::function<void(int response)> completion) override;
  std::int64_t selectedRow() const override;
  void reloadData() override;

  /// How often the printers' readiness is asked for while the window is visible.
  static constexpr int kReadinessIntervalMs = 3000;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void bindExposureControls();
  /// The status line, the readiness column's refresh and the test page button.
  void bindPrintingControls();
  /// Keys the administrator set: their controls are read-only.
  void showLocks();

  std::unique_ptr<Ui::Settings> ui_;
  std::function<std::vector<std::string>()> systemPrinterNames_;
  /// What the window and its dialogs ask of the printing system and the application.
  SettingsActions services_;
  std::shared_ptr<SettingsViewController> controller_;
  PrinterTableModel* model_ = nullptr;
  QTimer* readinessTimer_ = nullptr;
  std::vector<Subscription> subscriptions_;
};

}  // namespace printagent
