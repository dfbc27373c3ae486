// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace printagent {

/// Settings an administrator deploys for every user of a computer: the folder's settings.json,
/// then settings.d/*.json in name order, each a JSON object of the same keys as the user's
/// file. A later file's key replaces an earlier one's. The key "Locked" (an array of key names,
/// joined across files) names keys whose managed value wins over the user's and that the user
/// may not change. A file that cannot be read or parsed is skipped and reported.
class ManagedSettings {
 public:
  /// $PRINT_AGENT_ADMIN_DIR when set (tests), else /etc/print-agent.
  static std::filesystem::path defaultFolder();

  /// Reads the folder; a missing folder or file gives no managed settings.
  static ManagedSettings load(const std::filesystem::path& folder);

  /// The managed value of a key, or nothing.
  std::optional<nlohmann::json> objectForKey(std::string_view key) const;
  bool isLocked(std::string_view key) const;
  /// The locked keys, in name order.
  std::vector<std::string> lockedKeys() const;
  /// One line per file that was skipped: its path and why.
  const std::vector<std::string>& problems() const { return problems_; }

  friend bool operator==(const ManagedSettings&, const ManagedSettings&) = default;

 private:
  void apply(const std::filesystem::path& file);

  nlohmann::json values_ = nlohmann::json::object();
  std::set<std::string, std::less<>> locked_;
  std::vector<std::string> problems_;
};

}  // namespace printagent
