// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>

#include "settings/JsonFileUserDefaults.h"
#include "settings/LayeredUserDefaults.h"

namespace printagent {

/// The settings file as the commands that change it see it.
class CommandSettings {
 public:
  /// The file named by --settings, else the user's default settings file.
  static JsonFileUserDefaults open(const std::optional<std::filesystem::path>& settingsFile);

  /// Reads the file for a change. False (with the reason on `err`) when it exists but is
  /// unreadable or not a JSON object, so that a save cannot replace what it holds.
  static bool readForChange(JsonFileUserDefaults& defaults, std::FILE* err);

  /// What the agent runs on: the file over the administrator's settings (read now).
  static LayeredUserDefaults effective(JsonFileUserDefaults& defaults);

  /// Stores `key`; false (with the reason on `err`) when the administrator locked the key or
  /// the file could not be written.
  static bool save(JsonFileUserDefaults& defaults, const std::string& key,
                   const nlohmann::json& value, std::FILE* err);
};

}  // namespace printagent
