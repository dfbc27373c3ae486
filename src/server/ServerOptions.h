// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace printagent {

/// Tunables of one server run.
struct ServerOptions {
  /// Largest assembled WebSocket message, in bytes; a frame that would exceed it ends the
  /// connection with close status 1009.
  std::size_t maxMessageSize = 100 * 1024 * 1024;
  /// Threads that run the HTTP and WebSocket sessions.
  unsigned workerThreads = 2;
  /// Most connections open at once (HTTP and WebSocket); one accepted past it is closed at once.
  std::size_t maxConnections = 1024;
  /// Largest request line and header fields of one request, in bytes; past it the answer is
  /// 431 and the connection closes.
  std::size_t maxHeaderSize = 64 * 1024;
  /// Listen on 127.0.0.1 and ::1 only; false: every address ("::", dual-stack).
  bool loopbackOnly = true;
  /// Origins (lower case, "scheme://host[:port]") whose pages may open a print session;
  /// empty: any page may, with or without an Origin header.
  std::vector<std::string> allowedOrigins;
};

}  // namespace printagent
