// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/AppEnvironment.h"
#include "app/ServerHandover.h"
#include "app/StatusMenuModel.h"
#include "settings/BrokerSettings.h"
#include "updates/UpdaterController.h"
#include "viewmodels/SettingsActions.h"

namespace printagent {

class BrokerIntake;
class PrintBudget;
class ServerRun;
class WebsocketServerThread;

/// The program's top-level object: starts crash reporting, the updater and the print server,
/// keeps the status menu, restarts the server when the port changes, and turns server and
/// printing announcements into status-line changes and user notifications. Created, launched
/// and destroyed on the main thread.
class AppDelegate : public UpdateUserDriver {
 public:
  /// What the desktop UI does for the menu commands; each may be empty. Main thread.
  struct UiCallbacks {
    std::function<void()> openSettingsWindow;
    std::function<void()> openAboutWindow;
    std::function<void()> exitApplication;
    /// The result of a check the user started.
    std::function<void(const UpdateCheckResult&)> updateCheckFinished;
  };

  /// init: the status line reads "Print server not running"; nothing is started.
  explicit AppDelegate(AppEnvironment environment);
  /// Stops the server and waits for every server thread to end; stops the updater.
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  /// The launch sequence: crash reporting, observers, updater, printer registry, server, menu.
  void applicationDidFinishLaunching();
  /// Does nothing: the server ends with the process.
  void applicationWillTerminate() {}
  bool applicationSupportsSecureRestorableState() const { return true; }

  void setUiCallbacks(UiCallbacks callbacks);
  void exitApplication();
  void openAboutWindow();
  void openSettingsWindow();

  /// Stops the current server without announcement and starts a new one on the stored port,
  /// listen address and allowed origins.
  /// Main thread.
  void restartServer();

  /// Observers of the in-process notifications; run on the posting thread.
  void printingFailedWithNotification(const UserInfo& userInfo);
  void serverDidStart();
  void serverDidStop();
  void serverFailedToLaunch();

  /// Posts the "AccessRefused" notification: every web page is refused, and why.
  void postAccessRefusedNotification(const std::vector<std::string>& problems);
  /// Posts the "ServerStatusChange" notification. Main thread.
  void postServerStatusNotification(const std::string& body);
  /// Posts the "UpdateCheck" notification unless the user started the check.
  void postUpdateNotification(const AppcastItem& update, const UpdateState& state);
  /// A user's action on a notification; calls completionHandler once, at the end.
  void userNotificationCenterDidReceiveResponse(const std::string& identifier,
                                                const std::string& actionIdentifier,
                                                const std::function<void()>& completionHandler);

  // UpdateUserDriver, called on the updater's thread.
  bool supportsGentleScheduledUpdateReminders() const override { return true; }
  void willHandleShowingUpdate(bool handleShowingUpdate, const AppcastItem& update,
                               const UpdateState& state) override;
  void userUpdateCheckFinished(const UpdateCheckResult& result) override;

  /// The menu: status line, separator, "Settings", "Check for updates", "About", "Exit"
  /// (the status line alone until launch). Main thread.
  StatusMenuModel& statusMenu() { return statusMenu_; }
  std::size_t statusMenuItem() const { return statusMenuItem_; }

  /// The broker connection's status line (hidden while no broker is set). Main thread.
  std::size_t brokerMenuItem() const { return brokerMenuItem_; }

  /// Starts, restarts or stops the broker intake when the "Broker" setting changed. Main thread.
  void applyBrokerSettings();

  /// The current server thread, or none before the first restartServer. Any thread.
  std::shared_ptr<WebsocketServerThread> websocketServer() const;
  UpdaterController* updaterController() const { return updaterController_.get(); }

  /// What the settings window needs of the application.
  SettingsActions settingsActions();

 private:
  void setStatus(std::string title, std::string notificationBody);
  void setBrokerStatus(const std::string& status);
  std::int64_t currentPort() const;
  void onMainQueue(std::function<void()> work);
  void postNotification(UserNotification notification);

  AppEnvironment environment_;
  /// Bounds the jobs handed over and not yet printed, for every server run.
  std::shared_ptr<PrintBudget> printBudget_;
  StatusMenuModel statusMenu_;
  std::size_t statusMenuItem_ = 0;
  UiCallbacks ui_;
  std::vector<NotificationCenter::Token> observers_;
  /// Alive while the delegate is: main-queue work checks it before touching the delegate.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  // Held while a server announcement is forwarded and while a restart replaces the run.
  std::mutex announcementGate_;
  mutable std::mutex serverMutex_;  // guards websocketServer_
  std::shared_ptr<ServerRun> websocketServer_;
  ServerHandover handover_;

  std::unique_ptr<UpdaterController> updaterController_;

  std::size_t brokerMenuItem_ = 0;
  std::optional<BrokerSettings> brokerSettings_;  // what the intake runs on
  std::unique_ptr<BrokerIntake> broker_;
  std::uint64_t brokerGeneration_ = 0;  // status changes of an intake replaced since are dropped
};

}  // namespace printagent
