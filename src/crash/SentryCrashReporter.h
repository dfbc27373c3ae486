// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "crash/CrashReporter.h"
#include "crash/SentryDsn.h"

namespace printagent {

/// A client of the error-tracking service's envelope protocol. Captured errors go out as
/// envelopes from one background thread (a bounded queue: a capture never blocks and is
/// dropped when the queue is full). Fatal signals write a report file that the next start
/// sends and then deletes.
class SentryCrashReporter : public CrashReporter {
 public:
  struct Options {
    /// Our version, for the release and the client name ("print-agent/<version>").
    std::string version;
    /// Where fatal-signal reports wait for the next start; empty: defaultCrashDirectory().
    std::filesystem::path crashDirectory;
    std::size_t queueLimit = 32;
    std::chrono::milliseconds requestTimeout{10000};
    /// Catch SIGSEGV, SIGABRT, SIGBUS, SIGILL and SIGFPE once started.
    bool catchFatalSignals = true;
  };

  explicit SentryCrashReporter(Options options);
  /// Stops the sender (a send in progress is cancelled) and gives the fatal signals back to
  /// the handlers they had before start().
  ~SentryCrashReporter() override;
  SentryCrashReporter(const SentryCrashReporter&) = delete;
  SentryCrashReporter& operator=(const SentryCrashReporter&) = delete;

  /// A DSN that cannot be parsed leaves the client unstarted.
  void start(const std::string& dsn) override;
  void captureError(const std::string& message) override;

  /// Waits until every queued report has been sent or given up; false on time-out.
  bool flush(std::chrono::milliseconds timeout);

  /// $XDG_STATE_HOME/print-agent/crashes, or ~/.local/state/print-agent/crashes.
  static std::filesystem::path defaultCrashDirectory();

 private:
  struct Report {
    std::string envelope;
    /// A crash file to delete once the service has answered.
    std::filesystem::path file;
  };

  bool enqueue(Report report);
  void sendPendingCrashReports();
  void installSignalHandlers();
  void run();
  std::string envelopeFor(const std::string& eventId, const std::string& event) const;

  Options options_;
  std::optional<SentryDsn> dsn_;
  std::filesystem::path crashDirectory_;
  bool handlersInstalled_ = false;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Report> queue_;
  bool sending_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace printagent
