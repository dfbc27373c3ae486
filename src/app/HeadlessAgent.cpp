// SPDX-License-Identifier: Apache-2.0
#include "app/HeadlessAgent.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "app/AgentServices.h"
#include "app/AppDelegate.h"
#include "platform/RunLoopMainQueue.h"
#include "settings/JsonFileUserDefaults.h"
#include "settings/SettingsStore.h"

namespace printagent {

namespace {

// SIGHUP: the settings file read again, the registry rebuilt, and the server restarted when
// its port, listen address or allowed origins changed (the rule of the settings window).
// A file that cannot be read or parsed leaves the settings in use as they are.
void reloadSettings(AppDelegate& delegate, JsonFileUserDefaults& defaults) {
  if (!JsonFileUserDefaults(defaults.path()).reload()) {
    std::printf("Settings not reloaded: %s cannot be read\n", defaults.path().c_str());
    return;
  }
  if (!defaults.reload()) return;
  const SettingsActions actions = delegate.settingsActions();
  actions.rebuildRegistry();
  const auto running = actions.runningServerPort();
  if (!running || *running != readServerPort(defaults) || actions.serverOptionsChanged()) {
    actions.restartServer();
  }
}

}  // namespace

int HeadlessAgent::run(const CommandLine& options) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  // Blocked here, before any thread starts, so only the waiter below takes them.
  sigset_t handledSignals;
  sigemptyset(&handledSignals);
  sigaddset(&handledSignals, SIGINT);
  sigaddset(&handledSignals, SIGTERM);
  sigaddset(&handledSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &handledSignals, nullptr);

  RunLoopMainQueue mainQueue;
  // The delegate while the main queue runs; read and written on the main thread only.
  AppDelegate* reloadTarget = nullptr;
  JsonFileUserDefaults* reloadDefaults = nullptr;
  std::atomic<bool> stopping{false};
  std::thread signalWaiter([&] {
    for (;;) {
      int signal = 0;
      if (sigwait(&handledSignals, &signal) != 0) continue;
      if (signal != SIGHUP) break;
      mainQueue.post([&reloadTarget, &reloadDefaults] {
        if (reloadTarget && reloadDefaults) reloadSettings(*reloadTarget, *reloadDefaults);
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
    menu.addObserver([&menu, statusItem](std::size_t index) {
      if (index != statusItem) return;
      std::printf("%s\n", menu.item(index).title.c_str());
      std::fflush(stdout);
    });
    delegate.applicationDidFinishLaunching();
    reloadTarget = &delegate;
    reloadDefaults = &defaults;
    mainQueue.run();
    reloadTarget = nullptr;
  }  // the delegate stops the server and waits for its threads

  if (!stopping) pthread_kill(signalWaiter.native_handle(), SIGTERM);
  signalWaiter.join();
  return 0;
}

}  // namespace printagent
