// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace printagent {

/// What the settings screens need from the application above them. Every member may be empty;
/// an empty member does nothing (or gives nothing). All are called on the main thread.
struct SettingsActions {
  /// Builds the printer registry from the stored settings and installs it.
  std::function<void()> rebuildRegistry;
  /// The port of the running server thread, or nothing when there is no server thread.
  std::function<std::optional<std::int64_t>()> runningServerPort;
  /// Whether the stored listen address or allowed origins differ from those the running server
  /// thread was started with; false when there is no server thread.
  std::function<bool()> serverOptionsChanged;
  /// Stops the running server and starts a new server thread on the stored port.
  std::function<void()> restartServer;
  /// The names of the printers installed on the system, in the system's order.
  std::function<std::vector<std::string>()> systemPrinterNames;
};

}  // namespace printagent
