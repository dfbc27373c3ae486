// SPDX-License-Identifier: Apache-2.0
#include "app/AgentServices.h"

#include "printing/jobs/JobTracker.h"

#include <cstdio>
#include <tuple>
#include <utility>

#include "notify/FreedesktopNotifier.h"
#include "notify/StdoutNotifier.h"
#include "notify/TeeNotifier.h"

namespace printagent {

namespace {

// The notifier, and whether it prints each notification as a line on standard output.
std::pair<std::unique_ptr<UserNotifier>, bool> makeNotifier(AgentServices::Notifications kind,
                                                            const std::string& appName) {
  FreedesktopNotifier::Options options;
  options.appName = appName;
  std::unique_ptr<UserNotifier> desktop = FreedesktopNotifier::connect("", options);
  // The tee is used even when no desktop notifier could be connected, so this kind prints lines in
  // either case.
  if (kind == AgentServices::Notifications::linesAndDesktop) {
    return {std::make_unique<TeeNotifier>(std::move(desktop)), true};
  }
  if (desktop) return {std::move(desktop), false};
  return {std::make_unique<StdoutNotifier>(stdout), true};
}

SentryCrashReporter::Options reporterOptions(const std::string& version) {
  SentryCrashReporter::Options options;
  options.version = version;
  return options;
}

}  // namespace

// Members are initialised in the order the header declares them, and this list relies on it: name_
// and version_ read bundle_, settings_ is built on defaults_, and crashReporter_ takes version_.
// Moving a declaration can make one of them read a member that does not exist yet.
AgentServices::AgentServices(const AgentOptions& options, Notifications notifications)
    : bundle_(BundleInfo::mainBundle()),
      name_(bundle_.stringForKey("CFBundleName").value_or("Print Agent")),
      version_(bundle_.stringForKey("CFBundleShortVersionString").value_or("")),
      defaults_(settingsFile(options)),
      settings_(defaults_, ManagedSettings::load(ManagedSettings::defaultFolder())),
      crashReporter_(reporterOptions(version_)),
      history_(std::make_shared<JobHistory>(JobHistory::fileBeside(settingsFile(options)))) {
  std::tie(notifier_, notifierPrintsLines_) = makeNotifier(notifications, name_);
  // Every job this agent prints, from either endpoint, ends up in its history.
  JobTracker::shared().setHistory(history_);
  const ManagedSettings managed = settings_.managed();
  for (const auto& problem : managed.problems()) {
    std::printf("Administrator settings skipped: %s\n", problem.c_str());
  }
  updateOptions_.feedUrl = bundle_.stringForKey("SUFeedURL").value_or("");
  // Falls back from the build version to the short version, which is itself empty when the bundle
  // names neither.
  updateOptions_.currentVersion = bundle_.stringForKey("CFBundleVersion").value_or(version_);
}

// Loads from the same folder as the constructor. Problems are printed but do not stop the reload:
// what was loaded replaces the earlier administrator's settings, and the result of that
// replacement is passed on.
bool AgentServices::reloadManagedSettings() {
  ManagedSettings managed = ManagedSettings::load(ManagedSettings::defaultFolder());
  for (const auto& problem : managed.problems()) {
    std::printf("Administrator settings skipped: %s\n", problem.c_str());
  }
  return settings_.replaceManaged(std::move(managed));
}

// Static because the constructor calls it while members are still being initialised, once for the
// settings file and once to place the history beside it.
std::filesystem::path AgentServices::settingsFile(const AgentOptions& options) {
  return options.settingsFile.value_or(JsonFileUserDefaults::defaultPath());
}

AppEnvironment AgentServices::environment(MainQueue& mainQueue) {
  // The result leads back into this object: crashReporter is the address of a member and
  // makeUpdater captures this. These services must therefore outlive whoever holds the
  // environment.
  return AppEnvironment{
      .mainQueue = mainQueue,
      .userDefaults = settings_,
      .notifier = *notifier_,
      .bundle = bundle_,
      .serverOptions = {},
      .crashReporter = &crashReporter_,
      .makeUpdater = [this](UpdateUserDriver& driver) -> std::unique_ptr<UpdaterController> {
        // Each call makes a new checker, from the feed address and version the constructor stored.
        return std::make_unique<UpdateChecker>(updateOptions_, driver);
      },
      .dataFolder = defaults_.path().parent_path(),
  };
}

}  // namespace printagent
