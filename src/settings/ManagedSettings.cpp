// SPDX-License-Identifier: Apache-2.0
#include "settings/ManagedSettings.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "settings/RegularFile.h"

namespace printagent {

namespace {

// Merges the administrator's files into one view: load chooses the files and their order, and
// apply folds each one into the values, the set of locked names and the list of problems. The
// order matters for values, where the last file wins, but not for locks, which only accumulate.
constexpr const char* kLockedKey = "Locked";

}  // namespace

std::filesystem::path ManagedSettings::defaultFolder() {
  const char* folder = std::getenv("PRINT_AGENT_ADMIN_DIR");
  if (folder != nullptr && *folder != '\0') return folder;
  return "/etc/print-agent";
}

ManagedSettings ManagedSettings::load(const std::filesystem::path& folder) {
  ManagedSettings settings;
  std::error_code error;
  if (std::filesystem::exists(folder / "settings.json", error)) {
    settings.apply(folder / "settings.json");
  }
  std::vector<std::filesystem::path> fragments;
  // With the error-code overloads a missing settings.d does not throw: the iterator equals end and
  // the loop is skipped.
  for (std::filesystem::directory_iterator it(folder / "settings.d", error), end;
       !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".json" && it->is_regular_file(error)) {
      fragments.push_back(it->path());
    }
  }
  // Directory iteration has no defined order. Paths sort as text, so "10-a.json" is applied before
  // "9-b.json", and the latter's values win.
  std::sort(fragments.begin(), fragments.end());
  for (const auto& fragment : fragments) settings.apply(fragment);
  return settings;
}

void ManagedSettings::apply(const std::filesystem::path& file) {
  // Bounded and never blocking: a FIFO or a huge file there must not hold up the agent.
  const RegularFile read = RegularFile::read(file, {});
  if (read.status() != RegularFile::Status::read) {
    problems_.push_back(file.string() + ": " + read.problem());
    return;
  }
  const nlohmann::json values = nlohmann::json::parse(read.text(), nullptr, false);
  // With exceptions turned off, a syntax error comes back as a discarded value instead of being
  // thrown.
  if (values.is_discarded() || !values.is_object()) {
    problems_.push_back(file.string() + ": not a JSON object");
    return;
  }
  for (const auto& [key, value] : values.items()) {
    // "Locked" is consumed here and never enters values_, so objectForKey does not report it as a
    // setting.
    if (key != kLockedKey) {
      values_[key] = value;
      continue;
    }
    if (!value.is_array()) continue;
    for (const auto& name : value) {
      if (name.is_string()) locked_.insert(name.get<std::string>());
    }
  }
}

std::optional<nlohmann::json> ManagedSettings::objectForKey(std::string_view key) const {
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return *found;
}

bool ManagedSettings::isLocked(std::string_view key) const {
  return locked_.find(key) != locked_.end();
}

std::vector<std::string> ManagedSettings::lockedKeys() const {
  return {locked_.begin(), locked_.end()};
}

}  // namespace printagent
