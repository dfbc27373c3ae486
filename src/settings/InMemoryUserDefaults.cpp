// SPDX-License-Identifier: Apache-2.0
#include "settings/InMemoryUserDefaults.h"

namespace printagent {

// Keeps settings in one JSON object behind a single mutex; reads return copies, so no caller holds
// a reference into the store. A non-object given at construction is dropped, which leaves the
// empty object that key lookups and inserts rely on.
InMemoryUserDefaults::InMemoryUserDefaults(nlohmann::json values) {
  if (values.is_object()) values_ = std::move(values);
}

std::optional<nlohmann::json> InMemoryUserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return *found;
}

bool InMemoryUserDefaults::setObject(std::string_view key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  if (failsWrites_) return false;
  values_[std::string(key)] = std::move(value);
  return true;
}

void InMemoryUserDefaults::setFailsWrites(bool fails) {
  std::lock_guard lock(mutex_);
  failsWrites_ = fails;
}

nlohmann::json InMemoryUserDefaults::values() const {
  std::lock_guard lock(mutex_);
  return values_;
}

}  // namespace printagent
