// SPDX-License-Identifier: Apache-2.0
#pragma once

// A standard header before any Asio header: Asio picks its allocator from the library's
// configuration macros, and every translation unit must pick the same one.
#include <cstddef>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "server/ServerEnvironment.h"
#include "server/ServerError.h"
#include "server/http/ResponseCompressionFilter.h"

namespace printagent {

class ConnectionCounter;
class EventLoop;
class PeerConnectionCounter;
class Listener;
class SessionRegistry;

/// The HTTP server of one run: a thread that runs the listeners and the connections while they
/// speak HTTP (an io_context), and a pool of worker threads, each running its own EventLoop,
/// that run the WebSocket connections from their upgrade on. A failure inside one session's
/// handlers ends that session alone.
class HttpServer {
 public:
  /// Binds "::" on the port (127.0.0.1 and ::1 with options.loopbackOnly), starts the accept
  /// loops and the workers, and returns at once. A port outside 0-65535 or any socket error is
  /// a launch failure; only a machine without IPv6 may lack the ::1 listener.
  static std::variant<std::unique_ptr<HttpServer>, ServerError> launch(
      std::int64_t port, std::shared_ptr<const ServerEnvironment> environment);

  /// Use launch(); public for std::make_unique. Without a print budget in the environment's
  /// hand-off, the run makes its own from the options.
  explicit HttpServer(std::shared_ptr<const ServerEnvironment> environment);
  /// Stops and joins the workers if wait() has not.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// Closes the listener at once, then lets the sessions finish: print sessions answer the
  /// messages they have received whole and close with 1001, HTTP ones close. The run ends
  /// when no connection is left, or options.stopTimeout after the stop with what is left.
  /// Callable from any thread, idempotent.
  void stop();

  /// Blocks until the run has ended; nothing when it was stopped, otherwise why it ended.
  /// Called by one thread; the sockets are closed when it returns.
  std::optional<ServerError> wait();

  std::uint16_t port() const { return port_; }
  /// Connections open now (HTTP and WebSocket). Any thread.
  std::size_t openConnections() const;

 private:
  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

  void fail(ServerError error);
  void endRun();
  void stopContexts();
  void runHttp();
  void runWorker(EventLoop& loop);
  void joinAndRelease();
  std::optional<ServerError> openListener(const asio::ip::address& address, bool optional);

  std::shared_ptr<const ServerEnvironment> environment_;
  std::shared_ptr<const ResponseCompressionFilter> compression_;
  std::unique_ptr<asio::io_context> http_;
  std::optional<WorkGuard> httpWork_;
  std::vector<std::unique_ptr<EventLoop>> loops_;
  std::vector<std::thread> threads_;  // the HTTP thread, then the workers
  std::shared_ptr<ConnectionCounter> connections_;
  std::shared_ptr<PeerConnectionCounter> peers_;
  std::shared_ptr<SessionRegistry> sessions_;
  std::vector<std::shared_ptr<Listener>> listeners_;
  std::atomic<std::size_t> nextWorker_{0};
  std::uint16_t port_ = 0;

  std::mutex mutex_;  // guards the fields below and the context's and loops' lifetime
  bool stopped_ = false;
  bool released_ = false;
  std::optional<ServerError> failure_;
  std::unique_ptr<asio::steady_timer> stopDeadline_;
};

}  // namespace printagent
