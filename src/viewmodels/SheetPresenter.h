// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>

namespace printagent {

class SettingsPrinterDialogController;

/// The window that shows the printer dialog as a sheet over itself.
class SheetPresenter {
 public:
  virtual ~SheetPresenter() = default;

  /// Shows the dialog, whose values are already loaded, and makes its Add and Cancel end the
  /// sheet (SettingsPrinterDialogController::beginSheet). When the sheet ends, `completion`
  /// gets the response (1 for Add or Save, 0 for Cancel) and the dialog's window goes away.
  virtual void present(std::shared_ptr<SettingsPrinterDialogController> dialog,
                       std::function<void(int response)> completion) = 0;
};

}  // namespace printagent
