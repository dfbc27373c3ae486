// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/AppEnvironment.h"
#include "app/BundleInfo.h"
#include "cli/AgentOptions.h"
#include "crash/SentryCrashReporter.h"
#include "notify/UserNotifier.h"
#include "platform/MainQueue.h"
#include "printing/jobs/JobHistory.h"
#include "settings/JsonFileUserDefaults.h"
#include "settings/LayeredUserDefaults.h"
#include "updates/UpdateChecker.h"

namespace printagent {

/// What the headless and the desktop agent run on, built the same way for both: the bundle's
/// information, the settings file, the notifier, the crash reporter, the update checker and the
/// recent jobs.
/// Lives as long as the agent's application delegate.
class AgentServices {
 public:
  /// Where notifications go: standard output and, when a session bus is reachable, the
  /// desktop too (headless); or the desktop, else standard output (desktop agent).
  enum class Notifications { linesAndDesktop, desktopElseLines };

  AgentServices(const AgentOptions& options, Notifications notifications);
  AgentServices(const AgentServices&) = delete;
  AgentServices& operator=(const AgentServices&) = delete;

  /// The settings file the options name, else the user's default one.
  static std::filesystem::path settingsFile(const AgentOptions& options);

  const BundleInfo& bundle() const { return bundle_; }
  /// "CFBundleName" ("Print Agent" when absent) and "CFBundleShortVersionString".
  const std::string& name() const { return name_; }
  const std::string& version() const { return version_; }
  /// The user's settings file.
  JsonFileUserDefaults& defaults() { return defaults_; }
  /// The settings the agent runs on: the user's file over the administrator's settings.
  LayeredUserDefaults& settings() { return settings_; }
  /// Reads the administrator's settings again; true when they changed.
  bool reloadManagedSettings();
  UserNotifier& notifier() { return *notifier_; }
  /// Whether the notifier prints each notification as a line on standard output.
  bool notifierPrintsLines() const { return notifierPrintsLines_; }

  /// The recent jobs, kept in JobHistory::fileBeside(the settings file).
  const std::shared_ptr<JobHistory>& history() const { return history_; }

  /// The application delegate's environment, its main queue being `mainQueue`.
  AppEnvironment environment(MainQueue& mainQueue);

 private:
  BundleInfo bundle_;
  std::string name_;
  std::string version_;
  JsonFileUserDefaults defaults_;
  LayeredUserDefaults settings_;
  std::unique_ptr<UserNotifier> notifier_;
  bool notifierPrintsLines_ = false;
  SentryCrashReporter crashReporter_;
  UpdateChecker::Options updateOptions_;
  std::shared_ptr<JobHistory> history_;
};

}  // namespace printagent
