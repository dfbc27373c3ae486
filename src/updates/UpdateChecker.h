// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "updates/UpdaterController.h"

namespace printagent {

/// Checks an appcast feed for a release newer than the running one, on a thread of its own:
/// once when started, then every `interval`, and whenever the user asks. Scheduled checks
/// that fail stay silent; a user check always reports its result.
class UpdateChecker : public UpdaterController {
 public:
  struct Options {
    /// The feed; empty: no scheduled checks, and a user check reports failure.
    std::string feedUrl;
    std::string currentVersion;
    std::chrono::milliseconds interval = std::chrono::hours(24);
    std::chrono::milliseconds requestTimeout{30000};
    /// Schemes the feed may be fetched with ("https"; tests allow "http,https").
    std::string protocols = "https";
  };

  /// The driver must outlive the checker.
  UpdateChecker(Options options, UpdateUserDriver& driver);
  /// Interrupts a running fetch and the wait, and joins the thread.
  ~UpdateChecker() override;
  UpdateChecker(const UpdateChecker&) = delete;
  UpdateChecker& operator=(const UpdateChecker&) = delete;

  void startUpdater() override;
  void checkForUpdates() override;

 private:
  void run();
  void check(bool userInitiated);
  bool stopping() const;

  Options options_;
  UpdateUserDriver& driver_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool userCheckRequested_ = false;
  std::thread thread_;
};

}  // namespace printagent
