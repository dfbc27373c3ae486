// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "viewmodels/Observable.h"

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

namespace Ui {
class SettingsPrinterDialog;
}

namespace printagent {

class SettingsPrinterDialogController;

/// The printer dialog's window, bound to its view model. Add and Cancel go through the view
/// model, which ends the dialog with 1 or 0 once a presenter has begun its sheet.
class SettingsPrinterDialog : public QDialog {
  Q_OBJECT

 public:
  /// The pop-up lists `systemPrinterNames` in order, then the edited record's printer when it
  /// is no longer installed.
  SettingsPrinterDialog(std::shared_ptr<SettingsPrinterDialogController> controller,
                        const std::vector<std::string>& systemPrinterNames,
                        QWidget* parent = nullptr);
  ~SettingsPrinterDialog() override;

  const std::shared_ptr<SettingsPrinterDialogController>& controller() const { return controller_; }

  /// Escape and the close box cancel as the Cancel button does.
  void reject() override;

 private:
  /// The raw check box, which sets the paper and margin fields aside while checked.
  void bindRaw();
  /// The title, the layout preview, the size menu and the test page button.
  void bindPrintingControls();

  std::unique_ptr<Ui::SettingsPrinterDialog> ui_;
  std::shared_ptr<SettingsPrinterDialogController> controller_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace printagent
