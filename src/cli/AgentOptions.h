// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <optional>

namespace printagent {

/// The options of the agent itself: print-agent [--headless] [--settings FILE] [--version].
struct AgentOptions {
  /// Run the print server without a user interface.
  bool headless = false;
  /// Show the version instead of running.
  bool version = false;
  /// The settings file; absent: the default path.
  std::optional<std::filesystem::path> settingsFile;
};

}  // namespace printagent
