// SPDX-License-Identifier: Apache-2.0
#include "app/SettingsReloader.h"

#include <sys/stat.h>

#include <cstdio>

#include "settings/SettingsStore.h"

namespace printagent {

namespace {

constexpr const char* kIdentifier = "SettingsReload";
constexpr const char* kTitle = "Settings not reloaded";

// What tells one version of the file from another: its inode, size and change time.
std::string fileState(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return "none";
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
         std::to_string(info.st_size) + ":" + std::to_string(info.st_ctim.tv_sec) + "." +
         std::to_string(info.st_ctim.tv_nsec);
}

}  // namespace

SettingsReloader::SettingsReloader(JsonFileUserDefaults& defaults, const UserDefaults& settings,
                                   SettingsActions actions, UserNotifier& notifier,
                                   bool notifierPrintsLines)
    : defaults_(defaults),
      settings_(settings),
      actions_(std::move(actions)),
      notifier_(notifier),
      notifierPrintsLines_(notifierPrintsLines) {}

void SettingsReloader::reload(Reason reason) {
  // The state first: a write after it makes a later event, never a missed one.
  std::string state = fileState(defaults_.path());
  using Refresh = JsonFileUserDefaults::Refresh;
  switch (defaults_.refresh()) {
    case Refresh::unreadable:
      report(defaults_.path().string() + " cannot be read", std::move(state));
      return;
    case Refresh::malformed:
      report(defaults_.path().string() + " is not a settings file (a JSON object)",
             std::move(state));
      return;
    case Refresh::unchanged:
      reportedState_.reset();
      if (reason == Reason::fileChanged) return;
      break;
    case Refresh::changed:
      reportedState_.reset();
      break;
  }
  if (actions_.rebuildRegistry) actions_.rebuildRegistry();
  if (!actions_.restartServer) return;
  // The port the agent would start on now: a port the administrator set (or locked) is not in
  // the user's file, and comparing with that file would restart the server on every reload.
  const auto running = actions_.runningServerPort ? actions_.runningServerPort() : std::nullopt;
  if (!running || *running != readServerPort(settings_) ||
      (actions_.serverOptionsChanged && actions_.serverOptionsChanged())) {
    actions_.restartServer();
  }
}

void SettingsReloader::report(const std::string& problem, std::string state) {
  // Several events (or an event and a SIGHUP) about one unusable file: one report.
  if (reportedState_ == state) return;
  reportedState_ = std::move(state);
  const std::string body = problem + "; the settings in use are kept.";
  if (!notifierPrintsLines_) {
    std::printf("%s: %s\n", kTitle, body.c_str());
    std::fflush(stdout);
  }
  notifier_.post({kIdentifier, kTitle, body, false, std::nullopt, false});
}

}  // namespace printagent
