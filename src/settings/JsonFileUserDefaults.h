// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "settings/UserDefaults.h"

#include <filesystem>
#include <mutex>

namespace printagent {

/// User defaults kept in one JSON file holding an object of key -> value. The file is read at
/// construction; an unreadable or malformed file reads as empty and is left alone until the
/// next setObject, which replaces it atomically (temp file, fsync, rename). Thread-safe.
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

 private:
  const std::filesystem::path path_;
  mutable std::mutex mutex_;
  nlohmann::json values_;  // always an object
};

}  // namespace printagent
