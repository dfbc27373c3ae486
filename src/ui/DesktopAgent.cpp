// SPDX-License-Identifier: Apache-2.0
#include "ui/DesktopAgent.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "app/AgentServices.h"
#include "app/AppDelegate.h"
#include "app/SettingsFileWatcher.h"
#include "app/SettingsReloader.h"
#include "printing/cups/SystemPrinters.h"
#include "printing/jobs/PrintDispatch.h"
#include "settings/JsonFileUserDefaults.h"
#include "ui/AboutDialog.h"
#include "ui/PrintingServices.h"
#include "ui/QtMainQueue.h"
#include "ui/RecentJobsWindow.h"
#include "ui/SettingsWindow.h"
#include "ui/SingleInstance.h"
#include "ui/TrayIcon.h"
#include "ui/UpdateCheckAlert.h"

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

namespace printagent {

namespace {

constexpr const char* kSettingsRequest = "settings";

}  // namespace

int DesktopAgent::run(const AgentOptions& options, int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  // Blocked before Qt starts its threads; the event loop reads them from a signalfd and quits.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);

  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);  // the tray icon keeps the agent alive
  const BundleInfo bundle = BundleInfo::mainBundle();
  const std::string name = bundle.stringForKey("CFBundleName").value_or("Print Agent");
  QApplication::setApplicationName(QStringLiteral("print-agent"));
  QApplication::setApplicationDisplayName(QString::fromStdString(name));
  QApplication::setApplicationVersion(
      QString::fromStdString(bundle.stringForKey("CFBundleShortVersionString").value_or("")));
  QApplication::setWindowIcon(QIcon(":/MenuBarIcon"));

  std::unique_ptr<QSocketNotifier> stopNotifier;
  if (signalFd >= 0) {
    stopNotifier = std::make_unique<QSocketNotifier>(signalFd, QSocketNotifier::Read);
    QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, &app, [signalFd] {
      signalfd_siginfo info;
      while (::read(signalFd, &info, sizeof info) == sizeof info) {
      }
      QApplication::quit();
    });
  }

  SingleInstance instance(SingleInstance::socketPathFor(AgentServices::settingsFile(options)));
  switch (instance.start(kSettingsRequest)) {
    case SingleInstance::Outcome::handedOver:
      std::printf("%s is already running; its Settings window has been opened.\n", name.c_str());
      stopNotifier.reset();
      if (signalFd >= 0) ::close(signalFd);
      return 0;
    case SingleInstance::Outcome::failed:
      std::fprintf(stderr, "print-agent: cannot check for a running agent: %s\n",
                   instance.errorString().toLocal8Bit().constData());
      break;
    case SingleInstance::Outcome::primary:
      break;
  }

  // Built once this process is the one agent: a handed-over start connects to nothing.
  AgentServices services(options, AgentServices::Notifications::desktopElseLines);
  JsonFileUserDefaults& defaults = services.defaults();
  QtMainQueue mainQueue;

  int status = 0;
  {
    AppDelegate delegate(services.environment(mainQueue));
    // Made before launch for the callbacks; used once the delegate has launched.
    SettingsReloader reloader(defaults, services.settings(), delegate.settingsActions(),
                              services.notifier(), services.notifierPrintsLines());
    AppDelegate::UiCallbacks callbacks;
    callbacks.openSettingsWindow = [&delegate, &services, &reloader] {
      SettingsActions actions = delegate.settingsActions();
      actions.reloadSettings = [&reloader] {
        reloader.reload(SettingsReloader::Reason::fileChanged);
      };
      actions.systemPrinterNames = [] {
        return SystemPrinters::names().value_or(std::vector<std::string>{});
      };
      addPrintingServices(actions);
      // The window shows the tray menu's status line and follows it.
      actions.serverStatus = [&delegate] {
        return delegate.statusMenu().item(delegate.statusMenuItem()).title;
      };
      actions.observeServerStatus = [&delegate](std::function<void()> observer) {
        StatusMenuModel& menu = delegate.statusMenu();
        const auto token = menu.addObserver(
            [observer = std::move(observer), line = delegate.statusMenuItem()](std::size_t index) {
              if (index == line) observer();
            });
        return Subscription([&menu, token] { menu.removeObserver(token); });
      };
      SettingsWindow::open(services.settings(), std::move(actions));
    };
    callbacks.openAboutWindow = [&bundle] { AboutDialog::open(bundle); };
    callbacks.exitApplication = [] { QApplication::quit(); };
    callbacks.updateCheckFinished = [&bundle](const UpdateCheckResult& result) {
      UpdateCheckAlert::open(result, bundle);
    };
    delegate.setUiCallbacks(std::move(callbacks));
    delegate.applicationDidFinishLaunching();

    // A change of the settings file is applied on the event loop; posted work finds the
    // flag cleared once the loop has ended.
    auto applying = std::make_shared<bool>(true);
    const SettingsFileWatcher watcher(defaults.path(), [&mainQueue, &reloader, applying] {
      mainQueue.post([&reloader, applying] {
        if (*applying) reloader.reload(SettingsReloader::Reason::fileChanged);
      });
    });
    // The administrator's settings, when their folder exists, are applied like the user's.
    std::optional<SettingsFileWatcher> managedWatcher;
    if (std::filesystem::is_directory(ManagedSettings::defaultFolder())) {
      managedWatcher.emplace(ManagedSettings::defaultFolder() / "settings.json",
                             [&mainQueue, &reloader, &services, applying] {
                               mainQueue.post([&reloader, &services, applying] {
                                 if (*applying && services.reloadManagedSettings()) {
                                   reloader.reload(SettingsReloader::Reason::requested);
                                 }
                               });
                             });
    }

    RecentJobsWindow::addMenuItem(delegate.statusMenu(), services.history());
    TrayIcon tray(delegate.statusMenu());
    if (!tray.show()) {
      std::printf(
          "No system tray found: start print-agent again with the same options to open its "
          "Settings window.\n");
    }
    QObject::connect(&instance, &SingleInstance::requestReceived, &app,
                     [&delegate](const QString& request) {
                       if (request == QLatin1String(kSettingsRequest)) {
                         delegate.openSettingsWindow();
                       }
                     });

    status = QApplication::exec();
    *applying = false;
    // The window refers to the delegate and the settings store: it goes first.
    delete SettingsWindow::current();
    delete RecentJobsWindow::current();
    instance.disconnect();
  }                 // the watcher stops; the delegate stops the server and waits for its threads
  stopPrintJobs();  // jobs still printing refer to the main queue
  stopNotifier.reset();
  if (signalFd >= 0) ::close(signalFd);
  return status;
}

}  // namespace printagent
