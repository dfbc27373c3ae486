// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/AgentOptions.h"

namespace printagent {

/// The agent without a user interface: the main queue runs on the calling (main) thread, the
/// status line goes to standard output, and so does every notification ("<title>: <body>"),
/// which also goes to the desktop when a session bus is reachable. Creates no Qt object.
/// SIGINT and SIGTERM end it cleanly. A change of the settings file is applied at once (see
/// SettingsFileWatcher and SettingsReloader); SIGHUP reads the file again too, and rebuilds
/// the printer registry even when the file is as it was.
class HeadlessAgent {
 public:
  /// Runs until SIGINT or SIGTERM; returns the exit status. Call from the main thread
  /// before any other thread exists, so the signal mask reaches every thread.
  static int run(const AgentOptions& options);
};

}  // namespace printagent
