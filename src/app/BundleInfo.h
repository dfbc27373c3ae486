// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace printagent {

/// The bundle's information dictionary (Info.json): "CFBundleName",
/// "CFBundleShortVersionString", "SentryDSN", "SUFeedURL". Only text values are kept; a key
/// that is missing or holds another kind of value reads as absent.
class BundleInfo {
 public:
  BundleInfo() = default;
  explicit BundleInfo(std::map<std::string, std::string, std::less<>> values);

  /// Info.json beside the running executable, else ../share/print-agent/Info.json from it;
  /// an empty dictionary when neither can be read.
  static BundleInfo mainBundle();

  /// The dictionary in the file, or nothing when it cannot be read or is not a JSON object.
  static std::optional<BundleInfo> fromFile(const std::filesystem::path& file);

  /// The text under the key, or nothing.
  std::optional<std::string> stringForKey(std::string_view key) const;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace printagent
