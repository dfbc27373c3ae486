// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/AgentOptions.h"

namespace printagent {

/// The agent with its desktop user interface: the tray icon and menu, the settings window, the
/// recent jobs window, the about panel and update alerts, on the Qt event loop, which is also the
/// main queue. Only one runs per user and settings file; a later start opens the running agent's
/// Settings instead.
class DesktopAgent {
 public:
  /// Runs until "Exit", SIGINT or SIGTERM; returns the exit status. Call from the main thread
  /// before any other thread exists, so the signal mask reaches every thread.
  static int run(const AgentOptions& options, int argc, char** argv);
};

}  // namespace printagent
