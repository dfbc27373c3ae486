// SPDX-License-Identifier: Apache-2.0
#include "updates/UpdateChecker.h"

#include "platform/AlternateSignalStack.h"
#include "platform/HttpClient.h"

namespace printagent {

// Runs update checks one at a time on a single worker thread and passes the findings to the
// driver. Callers set flags under mutex_ and signal wake_; run() sleeps until a flag or the
// schedule is due, then calls check(), which fetches the feed and compares its newest version with
// the current one. The thread starts with the first startUpdater() or checkForUpdates() and ends
// once the destructor has set stopping_.
UpdateChecker::UpdateChecker(Options options, UpdateUserDriver& driver)
    : options_(std::move(options)), driver_(driver) {}

UpdateChecker::~UpdateChecker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joins without holding mutex_, since the worker needs it to see stopping_.
  if (thread_.joinable()) thread_.join();
}

void UpdateChecker::startUpdater() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable() || stopping_) return;
  thread_ = std::thread([this] { run(); });
}

void UpdateChecker::checkForUpdates() {
  {
    std::lock_guard lock(mutex_);
    userCheckRequested_ = true;
  }
  wake_.notify_all();
  startUpdater();
}

bool UpdateChecker::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void UpdateChecker::run() {
  const AlternateSignalStack signalStack;
  auto nextScheduled = std::chrono::steady_clock::now();
  for (;;) {
    bool userInitiated = false;
    {
      std::unique_lock lock(mutex_);
      const bool scheduled = !options_.feedUrl.empty();
      const auto due = [&] {
        return stopping_ || userCheckRequested_ ||
               (scheduled && std::chrono::steady_clock::now() >= nextScheduled);
      };
      if (scheduled) {
        wake_.wait_until(lock, nextScheduled, due);
      } else {
        wake_.wait(lock, due);
      }
      if (stopping_) return;
      if (!userCheckRequested_ && !due()) continue;
      // Taking and clearing the request under one lock keeps a request that arrives during the
      // check for the next round; several made before this point become one check.
      userInitiated = userCheckRequested_;
      userCheckRequested_ = false;
    }
    // Must run unlocked: check() calls stopping(), which locks mutex_ itself.
    check(userInitiated);
    // The interval counts from the end of a scheduled check; a user check leaves the schedule as
    // it was.
    if (!userInitiated) nextScheduled = std::chrono::steady_clock::now() + options_.interval;
  }
}

void UpdateChecker::check(bool userInitiated) {
  const auto report = [&](UpdateCheckResult result) {
    if (userInitiated) driver_.userUpdateCheckFinished(result);
  };
  if (options_.feedUrl.empty()) return report({UpdateCheckResult::Kind::failed, std::nullopt});

  HttpClient::Options http;
  http.timeout = options_.requestTimeout;
  http.connectTimeout = std::min(options_.requestTimeout, http.connectTimeout);
  http.protocols = options_.protocols;
  http.cancelled = [this] { return stopping(); };
  const auto response = HttpClient::get(options_.feedUrl, http);
  if (stopping()) return;
  if (!response || response->status < 200 || response->status >= 300) {
    return report({UpdateCheckResult::Kind::failed, std::nullopt});
  }
  const auto items = parseAppcast(response->body);
  if (!items) return report({UpdateCheckResult::Kind::failed, std::nullopt});
  const auto newest = newestItem(*items);
  if (!newest || compareVersions(newest->version, options_.currentVersion) <= 0) {
    return report({UpdateCheckResult::Kind::upToDate, std::nullopt});
  }
  // A scheduled find goes no further when the driver does not support gentle reminders, as
  // report() is silent for it too.
  if (userInitiated || driver_.supportsGentleScheduledUpdateReminders()) {
    driver_.willHandleShowingUpdate(false, *newest, UpdateState{userInitiated});
  }
  report({UpdateCheckResult::Kind::updateAvailable, newest});
}

}  // namespace printagent
