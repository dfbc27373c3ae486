// SPDX-License-Identifier: Apache-2.0
#include "cli/CommandSettings.h"

namespace printagent {

// Gives commands one way to open, read and change the settings file while respecting what an
// administrator has set. A command that changes something opens the file, calls readForChange()
// and goes on to save() only if that succeeded; one that only shows values reads them through
// effective(). The managed settings are loaded anew on each call that needs them, so nothing is
// cached between calls.
JsonFileUserDefaults CommandSettings::open(
    const std::optional<std::filesystem::path>& settingsFile) {
  return JsonFileUserDefaults(settingsFile.value_or(JsonFileUserDefaults::defaultPath()));
}

bool CommandSettings::readForChange(JsonFileUserDefaults& defaults, std::FILE* err) {
  if (defaults.reload()) return true;
  std::fprintf(err,
               "print-agent: cannot read the settings file %s (unreadable or not a JSON "
               "object); it was not changed\n",
               defaults.path().c_str());
  return false;
}

LayeredUserDefaults CommandSettings::effective(JsonFileUserDefaults& defaults) {
  return LayeredUserDefaults(defaults, ManagedSettings::load(ManagedSettings::defaultFolder()));
}

bool CommandSettings::save(JsonFileUserDefaults& defaults, const std::string& key,
                           const nlohmann::json& value, std::FILE* err) {
  const std::filesystem::path managed = ManagedSettings::defaultFolder();
  // The lock is checked before anything is stored, so a locked key is refused with the file
  // untouched.
  if (ManagedSettings::load(managed).isLocked(key)) {
    std::fprintf(err,
                 "print-agent: %s is set by your administrator (%s) and cannot be changed "
                 "here\n",
                 key.c_str(), managed.c_str());
    return false;
  }
  if (defaults.setObject(key, value)) return true;
  std::fprintf(err, "print-agent: could not save the settings file %s\n", defaults.path().c_str());
  return false;
}

}  // namespace printagent
