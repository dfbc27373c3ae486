// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "viewmodels/Observable.h"
#include "viewmodels/SettingsActions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace printagent {

class SettingsPrinterTable;
class SheetPresenter;
class UserDefaults;

/// View model of the settings window: the server port field, the exposure controls and the
/// printer list. Nothing takes effect until Save, which stores "Printers", "ServerPort",
/// "ListenAddress" and "AllowedOrigins", has the registry rebuilt and the server restarted
/// when needed. Main thread only.
class SettingsViewController : public std::enable_shared_from_this<SettingsViewController> {
 public:
  /// Shown in the window when a save could not be written.
  static constexpr std::string_view kSaveFailedMessage =
      "The settings could not be saved. Your changes are still in this window.";

  /// `defaults` must outlive the controller.
  static std::shared_ptr<SettingsViewController> create(UserDefaults& defaults,
                                                        SettingsActions actions);
  SettingsViewController(UserDefaults& defaults, SettingsActions actions);
  SettingsViewController(const SettingsViewController&) = delete;
  SettingsViewController& operator=(const SettingsViewController&) = delete;
  ~SettingsViewController();

  /// The port field's text, as typed.
  Observable<std::string> connectionPort;
  /// The "Allowed web sites" field: one origin per line; empty lets every web site print.
  Observable<std::string> allowedOrigins;
  /// The "Only this computer" check box: listen on the loopback addresses only.
  Observable<bool> onlyThisComputer{true};
  /// The message of the last failed save; none after a save that was written.
  Observable<std::optional<std::string>> saveError;

  /// What the empty port field shows: "12212".
  static std::string connectionPortPlaceholder();

  const std::shared_ptr<SettingsPrinterTable>& printerTable() const { return printerTable_; }

  /// The window showing this controller: it presents sheets and can be closed. Both none while
  /// the view is not in a window.
  void setWindow(SheetPresenter* window, std::function<void()> closeWindow);
  SheetPresenter* window() const { return window_; }

  /// Reads the stored settings into the port field and the printer list (once per window).
  void viewDidLoad();
  void loadSettings();

  /// Stores the list, the port, the listen address and the allowed origins, rebuilds the
  /// registry, restarts the server when there is no server thread, its port differs or it
  /// runs with another listen address or other allowed origins. Returns false, with `saveError` set
  /// and no restart, when the settings could not be written.
  bool saveSettings();

  /// Saves and, when the save was written, closes the window.
  void saveButtonWasClicked();
  /// Closes the window; stores nothing.
  void cancelButtonWasClicked();
  /// Segment 0 opens the add dialog, segment 1 removes the selected printer.
  void printerListControlsWerePressed(std::int64_t selectedSegment);
  /// Shows the printer dialog in add mode; its result is added with addOrReplacePrinter.
  void openAddPrinterDialog();

 private:
  UserDefaults& defaults_;
  SettingsActions actions_;
  std::shared_ptr<SettingsPrinterTable> printerTable_;
  SheetPresenter* window_ = nullptr;
  std::function<void()> closeWindow_;
};

}  // namespace printagent
