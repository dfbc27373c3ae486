#pragma once

#include <cstddef>

namespace printagent {

/// Tunables of one server run.
struct ServerOptions {
  /// Largest assembled WebSocket message, in bytes; a frame that would exceed it ends the
  /// connection with close status 1009.
  std::size_t maxMessageSize = 100 * 1024 * 1024;
  /// Threads that run the HTTP and WebSocket sessions.
  unsigned workerThreads = 2;
};

}  // namespace printagent
