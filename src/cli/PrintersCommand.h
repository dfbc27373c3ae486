// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdio>

#include "cli/CommandLine.h"

namespace printagent {

/// "printers list|add|remove": the configured printers in the settings file, read and written
/// by the same rules as the settings window.
class PrintersCommand {
 public:
  /// Runs options.command; the list goes to `out`, warnings and errors to `err`. Returns 0
  /// done, 1 the settings could not be read or saved, or no printer of the type to remove.
  static int run(const CommandLine& options, std::FILE* out, std::FILE* err);
};

}  // namespace printagent
