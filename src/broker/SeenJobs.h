// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace printagent {

/// The job ids a station has taken from the broker, each with the last event told about it,
/// kept across restarts in a small file: delivery is at least once, and a job that comes again
/// is answered with its last event instead of being printed twice. Holds the newest `capacity`
/// ids; the file is an append-only log of lines ["id","event"], rewritten with only the kept
/// ids once it holds twice as many lines. Thread-safe.
class SeenJobs {
 public:
  static constexpr std::size_t kDefaultCapacity = 10000;

  /// Reads the file (a missing or damaged one gives what could be read).
  explicit SeenJobs(std::filesystem::path file, std::size_t capacity = kDefaultCapacity);
  ~SeenJobs();
  SeenJobs(const SeenJobs&) = delete;
  SeenJobs& operator=(const SeenJobs&) = delete;

  /// The last event recorded for the id (empty: taken, nothing told yet), or nothing when the
  /// id was never seen (or has been forgotten).
  std::optional<std::string> lastEvent(const std::string& id) const;

  /// Records the id with its latest event (empty when none has been told yet).
  void record(const std::string& id, const std::string& event);

 private:
  void append(const std::string& id, const std::string& event);
  void rewrite();

  const std::filesystem::path file_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;  // guards the fields below
  std::map<std::string, std::string, std::less<>> events_;
  std::deque<std::string> order_;  // ids, oldest first
  std::size_t lines_ = 0;          // lines in the file
  std::FILE* log_ = nullptr;
};

}  // namespace printagent
