// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "settings/UserDefaults.h"

#include <mutex>

namespace printagent {

/// User defaults held in memory only, for tests. setObject succeeds unless failing writes
/// were asked for with setFailsWrites(true).
class InMemoryUserDefaults : public UserDefaults {
 public:
  InMemoryUserDefaults() = default;
  explicit InMemoryUserDefaults(nlohmann::json values);

  std::optional<nlohmann::json> objectForKey(std::string_view key) const override;
  bool setObject(std::string_view key, nlohmann::json value) override;

  /// Makes later setObject calls fail (and change nothing), as a full disk would.
  void setFailsWrites(bool fails);

  /// Everything stored, as one JSON object.
  nlohmann::json values() const;

 private:
  mutable std::mutex mutex_;
  nlohmann::json values_ = nlohmann::json::object();
  bool failsWrites_ = false;
};

}  // namespace printagent
