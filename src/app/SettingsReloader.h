// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

#include "notify/UserNotifier.h"
#include "settings/JsonFileUserDefaults.h"
#include "viewmodels/SettingsActions.h"

namespace printagent {

/// Applies the settings file to a running agent: reads it again, rebuilds the printer registry
/// and restarts the server only when the server the settings describe differs from the running
/// one: its port, listen address or allowed origins (the rule of the settings window), read as
/// the agent reads them, over the administrator's settings. A file that cannot be read or is not a
/// settings file leaves the settings in use as they are and is reported once per state of the file:
/// the line "Settings not reloaded: ..." on standard output and a notification. Main thread only.
class SettingsReloader {
 public:
  /// Why the file is read.
  enum class Reason {
    /// It was written (or a window is about to show it): nothing to do when it holds what is
    /// in use.
    fileChanged,
    /// The user asked (SIGHUP): the registry is rebuilt even when the file is as it was.
    requested,
  };

  /// `defaults` is the user's file, `settings` what the agent runs on (that file over the
  /// administrator's settings). `actions` are the application's
  /// (AppDelegate::settingsActions). `notifierPrintsLines`: the notifier already prints each
  /// notification as a line on standard output.
  SettingsReloader(JsonFileUserDefaults& defaults, const UserDefaults& settings,
                   SettingsActions actions, UserNotifier& notifier, bool notifierPrintsLines);

  void reload(Reason reason);

 private:
  void report(const std::string& problem, std::string state);

  JsonFileUserDefaults& defaults_;
  const UserDefaults& settings_;
  SettingsActions actions_;
  UserNotifier& notifier_;
  bool notifierPrintsLines_;
  /// The file as it was at the last report; none after a reload that worked.
  std::optional<std::string> reportedState_;
};

}  // namespace printagent
