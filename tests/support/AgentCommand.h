// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace printagent::test {

/// How a run of the real binary ended: exit status (128 + signal when killed) and what it wrote.
struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs PRINT_AGENT_BINARY with the arguments to its end (as `user` when given, group too),
/// standard output and error captured apart, in this process's environment.
Finished runAgent(std::vector<std::string> arguments, std::optional<uid_t> user = {});

/// The whole file, or empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

}  // namespace printagent::test
