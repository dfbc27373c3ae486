// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace printagent {

/// How one job ended, as the recent-jobs list keeps it.
struct JobRecord {
  std::int64_t time = 0;  // when the job ended, Unix seconds
  std::string type;       // the printer type
  std::string title;      // the job's title (its url)
  int pages = 0;          // 0: unknown
  std::string state;      // "completed", "failed", "canceled", "expired", "refused"
  std::string reason;     // for a person; empty when completed
  friend bool operator==(const JobRecord&, const JobRecord&) = default;
};

/// The most recent jobs' ends, kept in memory and in a JSON file
/// ({"version":1,"jobs":[{"time","type","title","pages","state","reason"}...]}, oldest first)
/// so that they outlive the agent. The file is written by the history's own thread, a burst of
/// endings in one write, so that no caller waits for the disk. Thread-safe.
class JobHistory {
 public:
  static constexpr std::size_t kCapacity = 200;
  /// Each text of a record is cut to this many bytes (at a character boundary), so the list
  /// and its file stay small whatever pages send: kCapacity records stay under a megabyte.
  static constexpr std::size_t kMaxTextSize = 1024;
  /// Files larger than this are not read (they read as empty).
  static constexpr std::size_t kMaxFileSize = 4 * 1024 * 1024;

  /// Keeps the list in `file` (empty: memory only), loading what is there (a missing or
  /// malformed file reads empty).
  explicit JobHistory(std::string file = {});
  /// Writes what is not saved yet, then ends the writing thread.
  ~JobHistory();
  JobHistory(const JobHistory&) = delete;
  JobHistory& operator=(const JobHistory&) = delete;

  /// Adds a record (its texts cut to kMaxTextSize), dropping the oldest beyond kCapacity; the
  /// file is replaced atomically (temp 0600 + rename) soon after, on the history's thread. A
  /// failed save keeps the list in memory. Any thread; never waits for the disk.
  void record(JobRecord record);
  /// Returns once the file holds every record made before the call (or its save failed).
  void flush();
  /// Oldest first. Any thread.
  std::vector<JobRecord> recent() const;
  /// `changed` runs on the recording thread after each record; the returned token unsubscribes
  /// when destroyed. Once the token is gone `changed` neither runs nor is running (unless the
  /// token is destroyed from within `changed` itself), so `changed` must not wait for the thread
  /// that drops the token.
  std::shared_ptr<void> observe(std::function<void()> changed);

  /// What `file` holds (for the command line). Empty when missing or malformed.
  static std::vector<JobRecord> readFile(const std::string& file);
  /// The history's file for a settings file: "recent-jobs.json" in the settings file's folder.
  static std::string fileBeside(const std::string& settingsFile);
  /// The records as a JSON array of the file's job objects, in the given order.
  static std::string toJsonArray(const std::vector<JobRecord>& records);

 private:
  struct Observer;
  struct Observers;

  void writeLoop();

  const std::string file_;
  mutable std::mutex mutex_;  // guards the members below
  std::condition_variable changed_;
  std::deque<JobRecord> records_;
  std::uint64_t recorded_ = 0;  // records made so far
  std::uint64_t saved_ = 0;     // of which the file holds (or its save gave up on) this many
  bool stopping_ = false;
  std::shared_ptr<Observers> observers_;
  std::thread writer_;  // started for a file only
};

}  // namespace printagent
