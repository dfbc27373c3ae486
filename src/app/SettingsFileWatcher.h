// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <thread>

namespace printagent {

/// Tells when the settings file has been written: a thread of its own blocks on an inotify
/// watch of the file's folder (saves replace the file by a rename, which a watch of the file
/// itself would lose) and calls back once per batch of changes. A change is a write that was
/// closed, or another file renamed onto the settings file; a removed file is no change (a
/// writer that removes and writes anew is seen when it has written). When the kernel's event
/// queue overflowed (IN_Q_OVERFLOW) events were lost, so that counts as a change too: the
/// caller reads the file again rather than miss one.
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

  /// Whether a buffer of inotify events read from the watch says the file `name` may have
  /// changed: a closed write or a rename onto it, or a queue overflow. A truncated last event
  /// is ignored.
  static bool eventsConcern(std::string_view events, std::string_view name);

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
