// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

#include "updates/Appcast.h"

namespace printagent {

/// How a check came about.
struct UpdateState {
  bool userInitiated = false;
};

/// The outcome of a check the user started.
struct UpdateCheckResult {
  enum class Kind { upToDate, updateAvailable, failed };
  Kind kind = Kind::failed;
  /// The newer release, for updateAvailable.
  std::optional<AppcastItem> update;
};

/// What the update checker asks of the application. Called on the checker's own thread.
class UpdateUserDriver {
 public:
  virtual ~UpdateUserDriver() = default;
  /// Whether updates found by scheduled checks may be announced unobtrusively.
  virtual bool supportsGentleScheduledUpdateReminders() const = 0;
  /// A check found `update`, newer than the running version, and it is about to be shown.
  virtual void willHandleShowingUpdate(bool handleShowingUpdate, const AppcastItem& update,
                                       const UpdateState& state) = 0;
  /// A check the user started has ended.
  virtual void userUpdateCheckFinished(const UpdateCheckResult& result) = 0;
};

/// The target of "Check for updates": runs scheduled checks by itself once started.
class UpdaterController {
 public:
  virtual ~UpdaterController() = default;
  /// Starts the scheduled checks (the first one at once, in the background).
  virtual void startUpdater() = 0;
  /// Starts a check on behalf of the user; returns at once. Callable from any thread.
  virtual void checkForUpdates() = 0;
};

}  // namespace printagent
