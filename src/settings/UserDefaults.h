// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace printagent {

/// The per-user settings store: keys to JSON values. Integers stay integers and
/// floating-point numbers stay floating point (nlohmann's number kinds keep the difference).
class UserDefaults {
 public:
  virtual ~UserDefaults() = default;

  /// The value stored under the key, or nothing when the key is absent.
  virtual std::optional<nlohmann::json> objectForKey(std::string_view key) const = 0;

  /// Stores the value under the key. Returns false when it could not be made durable; the
  /// stored state (in memory and on disk) is then what it was before the call.
  virtual bool setObject(std::string_view key, nlohmann::json value) = 0;

  /// Whether the key is set by the administrator and cannot be changed here.
  virtual bool isLocked(std::string_view /*key*/) const { return false; }

  /// The administrator's settings files that were skipped (unreadable or not a JSON object),
  /// one line each: what they set or locked is unknown.
  virtual std::vector<std::string> skippedManagedFiles() const { return {}; }
};

}  // namespace printagent
