// SPDX-License-Identifier: Apache-2.0
#include "support/TempDir.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace printagent::test {

// Creates a uniquely named directory and removes it again: mkdtemp() fills in the X characters in
// place and grants access to the owner alone, so permissions for others are added afterwards.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "print-agent-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  std::filesystem::permissions(
      path_, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
      std::filesystem::perm_options::add);
}

TempDir::~TempDir() {
  // With an error code remove_all() reports failure without throwing from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace printagent::test
