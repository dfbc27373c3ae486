// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdio>

#include "cli/CommandLine.h"

namespace printagent {

/// The commands beside the agent itself: "printers", "system-printers", "access", "limits",
/// "send", "test-page", "browser-policy", "jobs" and "broker".
class Commands {
 public:
  /// Runs options.command (anything but the agent) and returns its exit status.
  static int run(const CommandLine& options, std::FILE* out, std::FILE* err);
};

}  // namespace printagent
