// SPDX-License-Identifier: Apache-2.0
#include "app/BundleInfo.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <system_error>

namespace printagent {

BundleInfo::BundleInfo(std::map<std::string, std::string, std::less<>> values)
    : values_(std::move(values)) {}

BundleInfo BundleInfo::mainBundle() {
  std::error_code error;
  // The link names the running executable itself, so the lookup does not depend on the working
  // directory.
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const std::filesystem::path folder = executable.parent_path();
  for (const auto& candidate :
       {folder / "Info.json", folder / ".." / "share" / "print-agent" / "Info.json"}) {
    // A file that is missing or malformed beside the executable does not end the search; the
    // shared folder is still tried.
    if (auto info = fromFile(candidate)) return *info;
  }
  return {};
}

std::optional<BundleInfo> BundleInfo::fromFile(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return std::nullopt;
  // With exceptions off, a syntax error yields a discarded value, which is not an object, so the
  // check below covers malformed text as well as arrays and bare values.
  const nlohmann::json document =
      nlohmann::json::parse(stream, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;
  std::map<std::string, std::string, std::less<>> values;
  for (const auto& [key, value] : document.items()) {
    if (value.is_string()) values.emplace(key, value.get<std::string>());
  }
  return BundleInfo(std::move(values));
}

std::optional<std::string> BundleInfo::stringForKey(std::string_view key) const {
  // The map's transparent comparator lets a string_view be looked up without building a string.
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

}  // namespace printagent
