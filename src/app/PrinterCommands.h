#pragma once

#include <cstdio>

#include "app/CommandLine.h"

namespace printagent {

/// The commands "printers list|add|remove", "access" and "system-printers": they read and
/// write the settings file by the same rules as the settings window and list the CUPS queues.
class PrinterCommands {
 public:
  /// Runs options.command; results go to `out`, warnings and errors to `err`. Returns the exit
  /// status: 0 done, 1 the settings could not be read or saved, or the CUPS server could not
  /// be reached (system-printers), or no printer of the type to remove.
  static int run(const CommandLine& options, std::FILE* out, std::FILE* err);
};

}  // namespace printagent
