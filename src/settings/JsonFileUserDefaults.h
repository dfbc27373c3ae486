// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "settings/UserDefaults.h"

#include <filesystem>
#include <mutex>

namespace printagent {

/// User defaults kept in one JSON file holding an object of key -> value. The file is read at
/// construction; an unreadable or malformed file reads as empty and is left alone until the
/// next setObject. setObject reads the file again and stores the key on top of what it holds
/// then, so that writers in other processes do not undo each other's keys; it replaces the file
/// atomically (temp file, fsync, rename) under a lock on the folder (flock). Thread-safe.
class JsonFileUserDefaults : public UserDefaults {
 public:
  explicit JsonFileUserDefaults(std::filesystem::path file);

  /// $XDG_CONFIG_HOME/print-agent/settings.json, else ~/.config/print-agent/settings.json.
  static std::filesystem::path defaultPath();

  const std::filesystem::path& path() const { return path_; }

  std::optional<nlohmann::json> objectForKey(std::string_view key) const override;
  bool setObject(std::string_view key, nlohmann::json value) override;

  /// Re-reads the file. Returns false when it was unreadable or malformed (the store is then
  /// empty, as at construction).
  bool reload();

  /// What refresh() found.
  enum class Refresh { changed, unchanged, unreadable, malformed };
  /// Re-reads the file for a running agent: an unreadable or malformed file leaves the values
  /// in use as they are; a missing one reads as empty.
  Refresh refresh();

  /// Creates the folder and its missing parents, each with mode 0700. False when it is not a
  /// folder afterwards.
  static bool makeFolders(const std::filesystem::path& folder);

  /// Replaces `file` with `text`: a temp file (0600) in the same folder, written and synced,
  /// then renamed over the file, and the folder synced. A reader or a crash sees the old file
  /// or the new one, never a torn one. False (and the file untouched) when any step fails.
  static bool replaceFileAtomically(const std::filesystem::path& file, const std::string& text);

 private:
  const std::filesystem::path path_;
  mutable std::mutex mutex_;
  nlohmann::json values_;  // always an object
};

}  // namespace printagent
