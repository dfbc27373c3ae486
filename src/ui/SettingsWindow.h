// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "viewmodels/Observable.h"
#include "viewmodels/PrinterListView.h"
#include "viewmodels/SettingsActions.h"
#include "viewmodels/SheetPresenter.h"

#include <QWidget>

#include <memory>
#include <vector>

namespace Ui {
class Settings;
}

namespace printagent {

class PrinterTableModel;
class SettingsViewController;
class UserDefaults;

/// The settings window, made from the "Settings" form and bound to a SettingsViewController.
/// It shows printer dialogs window-modal over itself and deletes itself when closed.
class SettingsWindow : public QWidget, public SheetPresenter, public PrinterListView {
  Q_OBJECT

 public:
  /// Shows the settings window: a new one that reads the stored settings, or, while one is
  /// open, that one brought forward with its unsaved edits. `defaults` must outlive the window.
  /// Main thread, with a QApplication running.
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

 private:
  void bindExposureControls();

  std::unique_ptr<Ui::Settings> ui_;
  std::function<std::vector<std::string>()> systemPrinterNames_;
  std::shared_ptr<SettingsViewController> controller_;
  PrinterTableModel* model_ = nullptr;
  std::vector<Subscription> subscriptions_;
};

}  // namespace printagent
