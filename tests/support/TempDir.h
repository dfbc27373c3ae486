// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>

namespace printagent::test {

/// A fresh directory under the system temp folder, removed with everything in it on
/// destruction. Readable and searchable by others (CUPS backends run as user lp).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace printagent::test
