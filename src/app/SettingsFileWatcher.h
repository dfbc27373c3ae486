// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <functional>
#include <thread>

namespace printagent {

/// Tells when the settings file has been written: a thread of its own blocks on an inotify
/// watch of the file's folder (saves replace the file by a rename, which a watch of the file
/// itself would lose) and calls back once per batch of changes. A change is a write that was
/// closed, or another file renamed onto the settings file; a removed file is no change (a
/// writer that removes and writes anew is seen when it has written).
class SettingsFileWatcher {
 public:
  /// Starts watching `file`, making its folder (0700) when missing. `changed` runs on the
  /// watcher's thread. When the folder cannot be made or watched, nothing is watched.
  SettingsFileWatcher(std::filesystem::path file, std::function<void()> changed);
  /// Stops the thread and waits for it; `changed` does not run afterwards.
  ~SettingsFileWatcher();
  SettingsFileWatcher(const SettingsFileWatcher&) = delete;
  SettingsFileWatcher& operator=(const SettingsFileWatcher&) = delete;

  bool watching() const { return thread_.joinable(); }

 private:
  void run();
  /// Reads the pending events; true when one is about the settings file.
  bool readEvents();

  const std::filesystem::path file_;
  const std::function<void()> changed_;
  int inotifyFd_ = -1;
  int stopFd_ = -1;
  int watch_ = -1;
  std::thread thread_;
};

}  // namespace printagent
