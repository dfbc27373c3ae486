// SPDX-License-Identifier: Apache-2.0
#include "app/HeadlessAgent.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "app/AgentServices.h"
#include "app/AppDelegate.h"
#include "app/SettingsFileWatcher.h"
#include "app/SettingsReloader.h"
#include "platform/AlternateSignalStack.h"
#include "platform/RunLoopMainQueue.h"
#include "printing/jobs/PrintDispatch.h"
#include "settings/JsonFileUserDefaults.h"

namespace printagent {

int HeadlessAgent::run(const AgentOptions& options) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  // Blocked here, before any thread starts, so only the waiter below takes them.
  sigset_t handledSignals;
  sigemptyset(&handledSignals);
  sigaddset(&handledSignals, SIGINT);
  sigaddset(&handledSignals, SIGTERM);
  sigaddset(&handledSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &handledSignals, nullptr);

  RunLoopMainQueue mainQueue;
  // The reloader while the main queue runs; read and written on the main thread only.
  SettingsReloader* reloader = nullptr;
  AgentServices* agentServices = nullptr;  // set while `reloader` is
  std::atomic<bool> stopping{false};
  std::thread signalWaiter([&] {
    const AlternateSignalStack signalStack;
    for (;;) {
      int signal = 0;
      if (sigwait(&handledSignals, &signal) != 0) continue;
      if (signal != SIGHUP) break;
      mainQueue.post([&reloader, &agentServices] {
        if (!reloader) return;
        agentServices->reloadManagedSettings();
        reloader->reload(SettingsReloader::Reason::requested);
      });
    }
    stopping = true;
    mainQueue.stop();
  });

  AgentServices services(options, AgentServices::Notifications::linesAndDesktop);
  JsonFileUserDefaults& defaults = services.defaults();
  {
    AppDelegate delegate(services.environment(mainQueue));
    AppDelegate::UiCallbacks callbacks;
    callbacks.exitApplication = [&mainQueue] { mainQueue.stop(); };
    delegate.setUiCallbacks(std::move(callbacks));
    StatusMenuModel& menu = delegate.statusMenu();
    const std::size_t statusItem = delegate.statusMenuItem();
    const std::size_t brokerItem = delegate.brokerMenuItem();
    menu.addObserver([&menu, statusItem, brokerItem](std::size_t index) {
      if (index != statusItem && index != brokerItem) return;
      if (!menu.item(index).visible || menu.item(index).title.empty()) return;
      std::printf("%s\n", menu.item(index).title.c_str());
      std::fflush(stdout);
    });
    delegate.applicationDidFinishLaunching();

    SettingsReloader settingsReloader(defaults, services.settings(), delegate.settingsActions(),
                                      services.notifier(), services.notifierPrintsLines());
    reloader = &settingsReloader;
    agentServices = &services;
    // The administrator's settings, when their folder exists, are applied like the user's.
    std::optional<SettingsFileWatcher> managedWatcher;
    if (std::filesystem::is_directory(ManagedSettings::defaultFolder())) {
      managedWatcher.emplace(ManagedSettings::defaultFolder() / "settings.json",
                             [&mainQueue, &reloader, &agentServices] {
                               mainQueue.post([&reloader, &agentServices] {
                                 if (reloader && agentServices->reloadManagedSettings()) {
                                   reloader->reload(SettingsReloader::Reason::requested);
                                 }
                               });
                             });
    }
    // A change of the file is applied on the main queue; posted work finds `reloader` unset
    // once the agent ends.
    const SettingsFileWatcher watcher(defaults.path(), [&mainQueue, &reloader] {
      mainQueue.post([&reloader] {
        if (reloader) reloader->reload(SettingsReloader::Reason::fileChanged);
      });
    });
    mainQueue.run();
    reloader = nullptr;
    agentServices = nullptr;
  }                 // the watcher stops; the delegate stops the server and waits for its threads
  stopPrintJobs();  // jobs still printing refer to the main queue

  if (!stopping) pthread_kill(signalWaiter.native_handle(), SIGTERM);
  signalWaiter.join();
  return 0;
}

}  // namespace printagent
