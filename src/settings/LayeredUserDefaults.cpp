// SPDX-License-Identifier: Apache-2.0
#include "settings/LayeredUserDefaults.h"

#include <utility>

namespace printagent {

// Joins a borrowed user store, which must outlive this object, with an owned copy of the managed
// settings. The mutex guards only that copy, so replaceManaged can swap it while other threads
// read, and the user store is called after the mutex is released.
LayeredUserDefaults::LayeredUserDefaults(UserDefaults& user, ManagedSettings managed)
    : user_(user), managed_(std::move(managed)) {}

std::optional<nlohmann::json> LayeredUserDefaults::objectForKey(std::string_view key) const {
  std::optional<nlohmann::json> managedValue;
  {
    std::lock_guard lock(mutex_);
    // Value and lock state are taken under one hold of the mutex, so both come from the same
    // managed settings even when replaceManaged runs at the same time.
    managedValue = managed_.objectForKey(key);
    if (managed_.isLocked(key)) return managedValue;
  }
  if (auto value = user_.objectForKey(key)) return value;
  return managedValue;
}

bool LayeredUserDefaults::setObject(std::string_view key, nlohmann::json value) {
  if (isLocked(key)) return false;
  return user_.setObject(key, std::move(value));
}

bool LayeredUserDefaults::isLocked(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return managed_.isLocked(key);
}

std::vector<std::string> LayeredUserDefaults::skippedManagedFiles() const {
  std::lock_guard lock(mutex_);
  return managed_.problems();
}

ManagedSettings LayeredUserDefaults::managed() const {
  std::lock_guard lock(mutex_);
  return managed_;
}

bool LayeredUserDefaults::replaceManaged(ManagedSettings managed) {
  std::lock_guard lock(mutex_);
  if (managed == managed_) return false;
  managed_ = std::move(managed);
  return true;
}

}  // namespace printagent
