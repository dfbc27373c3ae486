// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <mutex>

#include "settings/ManagedSettings.h"
#include "settings/UserDefaults.h"

namespace printagent {

/// The user's settings over the administrator's: a locked key reads the managed value (or
/// nothing when the administrator gave none) and cannot be written; any other key reads the
/// user's value, else the managed one as a default. Writes go to the user's store. Thread-safe
/// as far as the user's store is.
class LayeredUserDefaults : public UserDefaults {
 public:
  LayeredUserDefaults(UserDefaults& user, ManagedSettings managed);

  std::optional<nlohmann::json> objectForKey(std::string_view key) const override;
  /// False, writing nothing, for a locked key.
  bool setObject(std::string_view key, nlohmann::json value) override;

  bool isLocked(std::string_view key) const override;
  std::vector<std::string> skippedManagedFiles() const override;
  ManagedSettings managed() const;
  /// Takes the administrator's settings read again; true when they differ from those in use.
  bool replaceManaged(ManagedSettings managed);

  UserDefaults& user() { return user_; }

 private:
  UserDefaults& user_;
  mutable std::mutex mutex_;
  ManagedSettings managed_;
};

}  // namespace printagent
