// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "app/BundleInfo.h"
#include "crash/CrashReporter.h"
#include "notify/UserNotifier.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "server/ServerOptions.h"
#include "settings/UserDefaults.h"
#include "updates/UpdaterController.h"

namespace printagent {

/// What the application delegate works with; tests substitute any of it. The referenced
/// objects outlive the delegate.
struct AppEnvironment {
  MainQueue& mainQueue;
  UserDefaults& userDefaults;
  UserNotifier& notifier;
  BundleInfo bundle;
  ServerOptions serverOptions;
  /// The crash-reporting client; none: errors are dropped.
  CrashReporter* crashReporter = nullptr;
  /// Makes the update checker with the delegate as its driver; empty: no updater.
  std::function<std::unique_ptr<UpdaterController>(UpdateUserDriver&)> makeUpdater;
  /// Where the server announces itself and printing reports failures.
  NotificationCenter* notifications = &NotificationCenter::defaultCenter();
  /// The settings file's folder, where the broker intake keeps the ids of the jobs it took and
  /// its status line; empty: no broker intake.
  std::filesystem::path dataFolder;
};

}  // namespace printagent
