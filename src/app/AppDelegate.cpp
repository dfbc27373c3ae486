// SPDX-License-Identifier: Apache-2.0
#include "app/AppDelegate.h"

#include <cstdio>

#include "app/PrintHandoffBinding.h"
#include "app/ServerRun.h"
#include "broker/BrokerIntake.h"
#include "notify/NotificationText.h"
#include "platform/NotificationNames.h"
#include "printing/PrinterProtocol.h"
#include "printing/PrinterRegistry.h"
#include "server/WebsocketServerThread.h"
#include "server/endpoints/PrintBudget.h"
#include "server/http/OpenFileLimit.h"
#include "settings/AccessSettings.h"
#include "settings/SettingsStore.h"

namespace printagent {

namespace {

// Ties the agent together: it starts and replaces the print server, keeps the broker connection in
// step with the settings, and turns server, printing and update events into menu titles and
// notifications. applicationDidFinishLaunching registers the observers before it starts the first
// server; restartServer later swaps runs under announcementGate_ and serverMutex_ and passes the
// old ones to handover_. Status reports of the server and the broker go through onMainQueue before
// they touch the menu, and are dropped once the delegate is gone. settingsActions lets the
// settings code rebuild printers and broker, ask whether a restart is needed, and restart.
constexpr const char* kNotRunning = "Print server not running";
constexpr const char* kServerStatusIdentifier = "ServerStatusChange";
// Also compared in userNotificationCenterDidReceiveResponse, where it tells a click on the update
// notification from one on another.
constexpr const char* kUpdateIdentifier = "UpdateCheck";
constexpr const char* kAccessIdentifier = "AccessRefused";

// The server options that come from who may print, read from the settings.
void applyAccess(const AccessSettings& access, ServerOptions& options) {
  // Used both to set up a new server and to work out what the stored settings would give. A field
  // added here also needs its comparison in serverOptionsChanged, or a change to it will not ask
  // for a restart.
  options.loopbackOnly = access.loopbackOnly;
  options.allowedOrigins = access.allowedOrigins;
  options.accessProblems = access.problems;
}

}  // namespace

// One PrintBudget is made for the delegate's whole life and handed to each server run and to the
// broker, so jobs from both count against the same limits, also across a restart.
AppDelegate::AppDelegate(AppEnvironment environment)
    : environment_(std::move(environment)),
      printBudget_(std::make_shared<PrintBudget>(environment_.serverOptions.maxQueuedJobBytes,
                                                 environment_.serverOptions.maxQueuedJobs)) {
  statusMenuItem_ = statusMenu_.addDisabledItem(kNotRunning);
  // The broker line exists only with a data folder. applyBrokerSettings returns early on the same
  // condition, so it does not reach for an item that was never added.
  if (!environment_.dataFolder.empty()) {
    brokerMenuItem_ = statusMenu_.addDisabledItem("");
    statusMenu_.setVisible(brokerMenuItem_, false);
  }
}

// Callback sources are taken away first, then the server. The alive_ flag falls last, which turns
// work still waiting in the main queue into a no-op.
AppDelegate::~AppDelegate() {
  environment_.notifier.setResponseHandler({});
  broker_.reset();  // its threads end before anything they report to
  updaterController_.reset();
  std::shared_ptr<ServerRun> current;
  {
    // The gate is taken before serverMutex_, as in restartServer. Taking them in opposite orders
    // in two places could deadlock.
    std::lock_guard gate(announcementGate_);
    std::lock_guard lock(serverMutex_);
    current = std::move(websocketServer_);
    if (current) current->closeHoldingGate();
  }
  if (current) {
    current->thread().requestStop();
    handover_.retire(std::move(current), {});
  }
  handover_.finish();
  if (environment_.notifications != nullptr) {
    for (const auto token : observers_) environment_.notifications->removeObserver(token);
  }
  *alive_ = false;
}

void AppDelegate::applicationDidFinishLaunching() {
  // 1. Crash reporting, only with a DSN.
  if (const auto dsn = environment_.bundle.stringForKey("SentryDSN");
      dsn && environment_.crashReporter != nullptr) {
    environment_.crashReporter->start(*dsn);
  }

  // 2. Observers of the in-process notifications.
  if (NotificationCenter* center = environment_.notifications) {
    // The observers must be in place before the first server starts below, or the news that it
    // started or failed to launch could pass unheard.
    observers_.push_back(center->addObserver(
        kPrintFailureNotification,
        [this](const UserInfo& userInfo) { printingFailedWithNotification(userInfo); }));
    observers_.push_back(center->addObserver(kServerLaunchFailureNotification,
                                             [this](const UserInfo&) { serverFailedToLaunch(); }));
    observers_.push_back(center->addObserver(kServerStartNotification,
                                             [this](const UserInfo&) { serverDidStart(); }));
    observers_.push_back(center->addObserver(kServerErrorNotification,
                                             [this](const UserInfo&) { serverDidStop(); }));
  }

  // 3. The updater, started at once, with this delegate as its user driver.
  if (environment_.makeUpdater) {
    updaterController_ = environment_.makeUpdater(*this);
    if (updaterController_) updaterController_->startUpdater();
  }

  // 4. The printer registry from the stored settings.
  reloadPrinterRegistry(environment_.userDefaults);

  // 5. The first server, with as many connections as the open-file limit can take.
  const std::size_t wantedConnections = environment_.serverOptions.maxConnections;
  // The fitted number is written back into the environment, so servers made by later restarts use
  // it too.
  environment_.serverOptions.maxConnections = fitOpenFileLimit(wantedConnections);
  if (environment_.serverOptions.maxConnections < wantedConnections) {
    std::fprintf(stderr,
                 "The open-file limit allows %zu connections at once instead of %zu; raise the "
                 "hard limit (ulimit -Hn) for more.\n",
                 environment_.serverOptions.maxConnections, wantedConnections);
  }
  restartServer();
  applyBrokerSettings();

  // 6. No permission to ask for on this desktop; take the user's actions on notifications.
  environment_.notifier.setResponseHandler(
      [this](const std::string& identifier, const std::string& actionIdentifier) {
        userNotificationCenterDidReceiveResponse(identifier, actionIdentifier, [] {});
      });

  // 7. The menu below the status line.
  statusMenu_.addSeparator();
  statusMenu_.addItem("Settings", [this] { openSettingsWindow(); });
  statusMenu_.addItem("Check for updates", [this] {
    // The environment may supply no updater, in which case choosing this item does nothing.
    if (updaterController_) updaterController_->checkForUpdates();
  });
  statusMenu_.addItem("About", [this] { openAboutWindow(); });
  statusMenu_.addItem("Exit", [this] { exitApplication(); });
}

// Until this is called, and for a callback left empty, the matching menu action does nothing: each
// one is checked before it is run.
void AppDelegate::setUiCallbacks(UiCallbacks callbacks) {
  ui_ = std::move(callbacks);
}

void AppDelegate::exitApplication() {
  if (ui_.exitApplication) ui_.exitApplication();
}

void AppDelegate::openAboutWindow() {
  if (ui_.openAboutWindow) ui_.openAboutWindow();
}

void AppDelegate::openSettingsWindow() {
  if (ui_.openSettingsWindow) ui_.openSettingsWindow();
}

// Builds a run from the settings as they stand now, installs it as the current one, then decides
// when it may start. With no earlier run it starts at once. With an earlier run on another port,
// say 9001 when 9002 is wanted, it starts at once too and the old one is retired beside it. On the
// same port it waits until the old run has let go.
void AppDelegate::restartServer() {
  const std::int64_t port = readServerPort(environment_.userDefaults);
  ServerEnvironment serverEnvironment;
  serverEnvironment.notifications = environment_.notifications;
  serverEnvironment.handoff = bindPrintHandoff(environment_.mainQueue, printBudget_);
  if (CrashReporter* reporter = environment_.crashReporter) {
    // Captures the reporter and not the delegate, so the reporter has to outlive the servers that
    // may still call this.
    serverEnvironment.reportError = [reporter](const std::string& error) {
      reporter->captureError(error);
    };
  }
  // The general options go in first; applyAccess then overwrites the access fields, so swapping
  // the two steps would lose what the settings say.
  serverEnvironment.options = environment_.serverOptions;
  const AccessSettings access = AccessSettings::read(environment_.userDefaults);
  applyAccess(access, serverEnvironment.options);
  if (access.refusesWebPages()) postAccessRefusedNotification(access.problems);
  serverEnvironment.options.productName =
      environment_.bundle.stringForKey("CFBundleName").value_or("Print Agent");
  serverEnvironment.options.productVersion =
      environment_.bundle.stringForKey("CFBundleShortVersionString").value_or("");
  auto run = std::make_shared<ServerRun>(port, std::move(serverEnvironment), announcementGate_);

  std::shared_ptr<ServerRun> previous;
  {
    // Closing the old run and installing the new one under the gate: an announcement of the
    // old run is either forwarded before this or never.
    std::lock_guard gate(announcementGate_);
    std::lock_guard lock(serverMutex_);
    // From here websocketServer() and currentPort() answer for the new run, even if it has yet to
    // start.
    previous = std::exchange(websocketServer_, run);
    if (previous) previous->closeHoldingGate();
  }
  if (!previous) {
    run->thread().start();
    return;
  }
  // Stops a running server through its handle, and one still launching right after launch.
  previous->thread().requestStop();
  // The run just replaced is not the only one that can hold the port. Going from 9001 to 9002 and
  // quickly back, the replaced run is on 9002 while the first may still be closing on 9001, which
  // holdsPort covers.
  const bool portHeld = previous->thread().port() == port || handover_.holdsPort(port);
  if (!portHeld) {
    run->thread().start();
    handover_.retire(std::move(previous), {});
    return;
  }
  // The new server binds only once every earlier run on its port has let go of it; it is not
  // started at all when a later restart has replaced it meanwhile.
  handover_.retire(std::move(previous), [this, run] {
    {
      std::lock_guard gate(announcementGate_);
      if (!run->isOpenHoldingGate()) return;
    }
    run->thread().start();
  });
}

void AppDelegate::applyBrokerSettings() {
  if (environment_.dataFolder.empty()) return;
  std::optional<BrokerSettings> wanted = readBrokerSettings(environment_.userDefaults);
  // settingsActions calls this on each registry rebuild; without this check a change to a printer
  // alone would drop and remake the broker connection.
  if (wanted == brokerSettings_) return;
  brokerSettings_ = wanted;
  // Marks status reports of the earlier broker as stale. One sent by generation 1 may still sit in
  // the main queue when generation 2 is set up; its number no longer matches, so it cannot
  // overwrite the newer status.
  ++brokerGeneration_;
  // The old intake goes before a new one is made, as both would use the same file of seen jobs.
  broker_.reset();
  if (!wanted) {
    setBrokerStatus("");
    return;
  }
  const std::string notConnected = "Not connected to broker: ";
  if (const auto problem = brokerSettingsProblem(*wanted)) {
    setBrokerStatus(notConnected + *problem);
    return;
  }
  BrokerIntake::Options options;
  if (!wanted->passwordFile.empty()) {
    // Read only when a file is named; otherwise the password stays unset. A named file that cannot
    // be read ends the attempt here, so no connection is tried without the password the user meant
    // to give.
    options.password = readSecretFile(wanted->passwordFile);
    if (!options.password) {
      setBrokerStatus(notConnected + wanted->passwordFile.string() + " cannot be read");
      return;
    }
  }
  options.settings = *wanted;
  options.seenJobsFile = environment_.dataFolder / "broker-jobs";
  // As large as the largest message /jobs takes, with room for the packet's own fields.
  options.maxPacketSize = static_cast<std::uint32_t>(
      std::min<std::size_t>(environment_.serverOptions.maxMessageSize + 64 * 1024, 0xFFFFFFFFu));
  broker_ = std::make_unique<BrokerIntake>(
      std::move(options), bindPrintHandoff(environment_.mainQueue, printBudget_),
      [this, generation = brokerGeneration_](const std::string& status) {
        // The status is moved to the main queue because setBrokerStatus changes the menu, and the
        // generation is compared there, at the moment the report would take effect.
        onMainQueue([this, generation, status] {
          if (generation == brokerGeneration_) setBrokerStatus(status);
        });
      });
  broker_->start();
}

void AppDelegate::setBrokerStatus(const std::string& status) {
  statusMenu_.setTitle(brokerMenuItem_, status);
  // Equal values mean the item is in the wrong state: visible with an empty status, or hidden with
  // a text to show. Otherwise setVisible is skipped.
  if (statusMenu_.item(brokerMenuItem_).visible == status.empty()) {
    statusMenu_.setVisible(brokerMenuItem_, !status.empty());
  }
  // For "print-agent broker".
  const auto file = environment_.dataFolder / "broker-status";
  if (status.empty()) {
    // The error is dropped on purpose: a file that is not there is already the wanted result.
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  } else {
    writeBrokerStatus(file, status);
  }
}

std::shared_ptr<WebsocketServerThread> AppDelegate::websocketServer() const {
  std::lock_guard lock(serverMutex_);
  if (!websocketServer_) return nullptr;
  // Shares the run's ownership, so the thread object lives as long as the caller holds it.
  return std::shared_ptr<WebsocketServerThread>(websocketServer_, &websocketServer_->thread());
}

std::int64_t AppDelegate::currentPort() const {
  // Falls back to the default port while no run is installed. The lock keeps the run from being
  // replaced while its port is read.
  std::lock_guard lock(serverMutex_);
  return websocketServer_ ? websocketServer_->thread().port() : defaultServerPort;
}

// The closure holds alive_ itself, so the flag can still be read after the delegate is destroyed.
// The check and the work belong together only if the delegate is destroyed on the thread that runs
// the queue; elsewhere it could vanish between the two.
void AppDelegate::onMainQueue(std::function<void()> work) {
  environment_.mainQueue.post([alive = alive_, work = std::move(work)] {
    if (*alive) work();
  });
}

// Menu title and notification change in the same piece of queued work, so reports that follow each
// other quickly cannot interleave their halves.
void AppDelegate::setStatus(std::string title, std::string notificationBody) {
  onMainQueue([this, title = std::move(title), body = std::move(notificationBody)] {
    statusMenu_.setTitle(statusMenuItem_, title);
    postServerStatusNotification(body);
  });
}

void AppDelegate::serverDidStart() {
  const std::string port = std::to_string(currentPort());
  std::string body = "Print server has been started on port " + port + ".";
  // Listening beyond this computer is the user's explicit choice; say so every time.
  const auto server = websocketServer();
  // The shared pointer keeps the run alive while its options are read, even if a restart replaces
  // it at that moment.
  if (server && !server->options().loopbackOnly) {
    body += " It listens on all network interfaces: other computers can print.";
  }
  setStatus("Print server running on port " + port, std::move(body));
}

void AppDelegate::serverFailedToLaunch() {
  const std::string port = std::to_string(currentPort());
  setStatus(kNotRunning,
            "Unable to start print server. Check that port " + port + " is available.");
}

void AppDelegate::serverDidStop() {
  setStatus(kNotRunning, "Print server has stopped.");
}

void AppDelegate::postNotification(UserNotification notification) {
  environment_.notifier.post(notification);
}

void AppDelegate::postServerStatusNotification(const std::string& body) {
  postNotification({kServerStatusIdentifier, "Print server", body, false, std::nullopt, false});
}

void AppDelegate::postAccessRefusedNotification(const std::vector<std::string>& problems) {
  std::string body = "Every web page is refused until the settings are corrected:";
  // Each problem becomes a sentence of its own: "a" and "b" end the body with "corrected: a. b.".
  for (const auto& problem : problems) body += " " + problem + ".";
  postNotification(
      {kAccessIdentifier, "Web pages cannot print", std::move(body), false, std::nullopt, false});
}

void AppDelegate::printingFailedWithNotification(const UserInfo& userInfo) {
  if (userInfo.empty()) return;
  const auto file = userInfo.find("file");
  if (file == userInfo.end()) return;
  // The pointer form of any_cast gives null for another type instead of throwing. The type must
  // match exactly: a file stored as a char pointer counts as absent, and no notification is
  // posted.
  const auto* fileText = std::any_cast<std::string>(&file->second);
  if (fileText == nullptr) return;
  const auto printer = userInfo.find("printer");
  if (printer == userInfo.end()) return;
  const auto* handle = std::any_cast<std::shared_ptr<PrinterProtocol>>(&printer->second);
  if (handle == nullptr || *handle == nullptr) return;
  // The identifier uses the whole file text, so failures of two files stay apart even when their
  // shortened names look alike.
  postNotification(
      {"PrintError-" + *fileText, "Printing failed",
       "Unable to print " + shortenedForNotification(*fileText) + " with " + (*handle)->name(),
       true, std::nullopt, false});
}

void AppDelegate::postUpdateNotification(const AppcastItem& update, const UpdateState& state) {
  if (state.userInitiated) return;
  const std::string& version = update.displayVersion;
  // Wording for a bundle without a name. For version 2.1 the body is "Version 2.1 is now
  // available."; with a name, that name leads both title and body.
  std::string title = "New update is available";
  std::string body = "Version " + version + " is now available.";
  if (const auto name = environment_.bundle.stringForKey("CFBundleName")) {
    title = "New " + *name + " update is available";
    body = *name + " version " + version + " is now available.";
  }
  postNotification({kUpdateIdentifier, std::move(title), std::move(body), true, "alarm", true});
}

void AppDelegate::userNotificationCenterDidReceiveResponse(
    const std::string& identifier, const std::string& actionIdentifier,
    const std::function<void()>& completionHandler) {
  if (identifier == kUpdateIdentifier && actionIdentifier == kDefaultActionIdentifier &&
      updaterController_) {
    updaterController_->checkForUpdates();
  }
  // Runs whether or not the response was for an update, so a caller waiting for completion is not
  // left hanging by an action ignored here.
  if (completionHandler) completionHandler();
}

void AppDelegate::willHandleShowingUpdate(bool, const AppcastItem& update,
                                          const UpdateState& state) {
  postUpdateNotification(update, state);
}

void AppDelegate::userUpdateCheckFinished(const UpdateCheckResult& result) {
  // The callback is looked up when the queued work runs, so one set after the check finished but
  // before then still gets the result.
  onMainQueue([this, result] {
    if (ui_.updateCheckFinished) ui_.updateCheckFinished(result);
  });
}

// The actions capture this and, unlike onMainQueue, do not check alive_, so they must not be
// called after the delegate is destroyed.
SettingsActions AppDelegate::settingsActions() {
  SettingsActions actions;
  actions.rebuildRegistry = [this] {
    reloadPrinterRegistry(environment_.userDefaults);
    // Broker settings live in the same store as the printers, so both are brought up to date in
    // one action.
    applyBrokerSettings();
  };
  actions.runningServerPort = [this]() -> std::optional<std::int64_t> {
    if (auto server = websocketServer()) return server->port();
    return std::nullopt;
  };
  actions.serverOptionsChanged = [this] {
    auto server = websocketServer();
    if (!server) return false;
    const ServerOptions& running = server->options();
    // Starting from a copy of the running options leaves the settings' own fields as the only ones
    // that can differ. Changing the port from 9001 to 9002, or any one access field, is enough for
    // true; with no server the answer is false.
    ServerOptions stored = running;
    applyAccess(AccessSettings::read(environment_.userDefaults), stored);
    return server->port() != readServerPort(environment_.userDefaults) ||
           running.loopbackOnly != stored.loopbackOnly ||
           running.allowedOrigins != stored.allowedOrigins ||
           running.accessProblems != stored.accessProblems;
  };
  actions.restartServer = [this] { restartServer(); };
  return actions;
}

}  // namespace printagent
