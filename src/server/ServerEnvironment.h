// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/NotificationCenter.h"
#include "server/ServerOptions.h"
#include "server/endpoints/PrintHandoff.h"

namespace printagent {

/// What one server run needs from the rest of the agent.
struct ServerEnvironment {
  /// Where the server thread posts its announcements.
  NotificationCenter* notifications = &NotificationCenter::defaultCenter();
  /// Printer lookup and main queue for matched jobs; unbound, no type finds a printer.
  PrintHandoff handoff;
  /// The crash-reporting client's capture of an unexpected server error; may be empty.
  std::function<void(const std::string& error)> reportError;
  ServerOptions options;
  /// Large messages while they arrive, for all connections of a server run (options.
  /// maxArrivingBytes); the server makes one when none is given.
  std::shared_ptr<PrintBudget> arrivalBudget;
};

}  // namespace printagent
