// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "server/ServerEnvironment.h"
#include "server/ServerError.h"

namespace printagent {

class HttpServer;

/// Handle of a launched print server.
class LaunchContext {
 public:
  /// Binds the port (see HttpServer::launch) and starts serving; returns once the accept loop runs,
  /// or the launch failure (port outside 0-65535, port in use, any socket error).
  static std::variant<std::shared_ptr<LaunchContext>, ServerError> launch(
      std::int64_t port, std::shared_ptr<const ServerEnvironment> environment);

  explicit LaunchContext(std::unique_ptr<HttpServer> server);
  /// Stops the server if it still runs.
  ~LaunchContext();
  LaunchContext(const LaunchContext&) = delete;
  LaunchContext& operator=(const LaunchContext&) = delete;

  /// Closes the listener and ends the sessions (see HttpServer::stop); any thread, idempotent,
  /// harmless once ended.
  void stop();

  /// Blocks until the server has ended: nothing when it was stopped through stop(), otherwise
  /// the error that ended it. Called by the one thread that holds the run (the server thread).
  std::optional<ServerError> wait();

  /// The bound port (useful when launched on port 0).
  std::uint16_t port() const { return port_; }

  /// Connections open now (HTTP and WebSocket). Any thread.
  std::size_t openConnections() const;

 private:
  std::unique_ptr<HttpServer> server_;
  std::uint16_t port_;
};

}  // namespace printagent
