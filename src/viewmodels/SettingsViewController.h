// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "settings/BrokerSettings.h"
#include "settings/SettingsPrinter.h"
#include "settings/UserDefaults.h"
#include "viewmodels/Observable.h"
#include "viewmodels/SettingsActions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace printagent {

class SettingsPrinterTable;
class SheetPresenter;
class UserDefaults;

/// View model of the settings window: the server port field, the exposure controls, the page
/// limit and the printer list. Nothing takes effect until Save, which stores the settings the
/// user changed in the window ("Printers", "ServerPort", "ListenAddress", "AllowedOrigins",
/// "MaxPages", "Broker"), has the registry rebuilt and the server restarted when needed. Settings
/// the user did not change are not written, so they keep what the file holds at the time of the
/// save (a change made meanwhile from the command line stays). Main thread only.
class SettingsViewController : public std::enable_shared_from_this<SettingsViewController> {
 public:
  /// Shown in the window when a save could not be written.
  static constexpr std::string_view kSaveFailedMessage =
      "The settings could not be saved. Your changes are still in this window.";
  /// Shown instead of saving when the page limit field holds no usable number.
  static constexpr std::string_view kMaxPagesMessage =
      "Most pages per document must be a whole number of at least 1.";
  /// Shown instead of saving when a line of the allowed web sites is not an origin (the agent
  /// would refuse every web page).
  static constexpr std::string_view kAllowedOriginsMessage =
      "Each allowed web site must be an origin such as https://shop.example.com (no path).";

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
  /// The "Most pages per document" field's text, as typed; empty: the default.
  Observable<std::string> maxPages;
  /// The "Print from servers" fields: the MQTT broker connection (see BrokerSettings). URL and
  /// station both empty (and the rest too): no broker.
  Observable<std::string> brokerUrl;
  Observable<std::string> brokerStation;
  Observable<std::string> brokerUsername;
  Observable<std::string> brokerPasswordFile;
  Observable<std::string> brokerCertificateFile;
  Observable<std::string> brokerKeyFile;
  Observable<std::string> brokerCaFile;
  /// The message of the last failed save; none after a save that was written.
  Observable<std::optional<std::string>> saveError;

  /// Whether the administrator set this key: its control is shown read-only.
  bool isLocked(std::string_view key) const { return defaults_.isLocked(key); }

  /// What the empty port field shows: "12212".
  static std::string connectionPortPlaceholder();
  /// What the empty page limit field shows: "10000".
  static std::string maxPagesPlaceholder();

  const std::shared_ptr<SettingsPrinterTable>& printerTable() const { return printerTable_; }

  /// The window showing this controller: it presents sheets and can be closed. Both none while
  /// the view is not in a window.
  void setWindow(SheetPresenter* window, std::function<void()> closeWindow);
  SheetPresenter* window() const { return window_; }

  /// Has the settings file read again (SettingsActions::reloadSettings), then shows it: once
  /// per window.
  void viewDidLoad();
  /// Reads the stored settings into the fields and the printer list; what Save compares with.
  void loadSettings();

  /// Stores each of the list, the port, the listen address, the allowed origins and the page
  /// limit that differs from what loadSettings showed (all of them when nothing was loaded),
  /// rebuilds the registry, restarts the server when there is no server thread, its port
  /// differs from the stored one or it runs with another listen address or other allowed
  /// origins. Returns false, with `saveError` set and no restart, when the settings could not
  /// be written, the page limit is not a whole number of at least 1 or the broker fields cannot
  /// be used (then nothing is written; the message says why).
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
  /// What the fields held when the settings were loaded or last saved.
  struct Shown {
    std::vector<SettingsPrinter> printers;
    std::string connectionPort;
    std::vector<std::string> allowedOrigins;
    bool onlyThisComputer = true;
    std::string maxPages;
    BrokerSettings broker;
  };
  Shown current() const;

  UserDefaults& defaults_;
  SettingsActions actions_;
  /// None until loadSettings: every field then counts as changed.
  std::optional<Shown> shown_;
  /// The stored topic prefix, which the window does not show: kept as it is.
  std::string brokerTopicPrefix_ = kDefaultTopicPrefix;
  std::shared_ptr<SettingsPrinterTable> printerTable_;
  SheetPresenter* window_ = nullptr;
  std::function<void()> closeWindow_;
};

}  // namespace printagent
