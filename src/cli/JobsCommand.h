// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdio>

#include "cli/CommandLine.h"

namespace printagent {

/// "jobs": the recent jobs the agent of a settings file kept (JobHistory::fileBeside).
class JobsCommand {
 public:
  /// Prints the recent jobs to `out`, newest first, one tab-separated line each: local time
  /// (YYYY-MM-DD HH:MM:SS), state, type, pages ("-" when unknown), title and ": reason" when
  /// there is one; "No recent jobs." when there are none. With --json, the records as a JSON
  /// array, oldest first. Returns 0.
  static int run(const CommandLine& options, std::FILE* out, std::FILE* err);
};

}  // namespace printagent
