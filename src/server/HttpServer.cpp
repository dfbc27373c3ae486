// SPDX-License-Identifier: Apache-2.0
#include "server/HttpServer.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "server/ConnectionCounter.h"
#include "server/HttpSession.h"
#include "server/Listener.h"

namespace printagent {

// Runs an HTTP server on a fixed set of threads, each with an io_context of its own. Launching
// opens the listeners, starts the threads and only then runs the listeners; an accepted socket
// becomes a session if the connection limit has a place left. A stop or the first failure stops
// the contexts, so the threads run out, and waiting or destruction joins them and drops what is
// left. The mutex guards the stop state and the failure, which worker threads may set.
HttpServer::HttpServer(std::shared_ptr<const ServerEnvironment> environment)
    : environment_(std::move(environment)),
      compression_(std::make_shared<const ResponseCompressionFilter>()),
      connections_(std::make_shared<ConnectionCounter>(environment_->options.maxConnections)) {}

std::variant<std::unique_ptr<HttpServer>, ServerError> HttpServer::launch(
    std::int64_t port, std::shared_ptr<const ServerEnvironment> environment) {
  if (port < 0 || port > 65535) {
    return ServerError{ServerError::Kind::launchFailure,
                       "port " + std::to_string(port) + " is outside 0-65535"};
  }
  auto server = std::make_unique<HttpServer>(std::move(environment));
  unsigned workers = std::max(1u, server->environment_->options.workerThreads);
  for (unsigned i = 0; i < workers; ++i) {
    server->contexts_.push_back(std::make_unique<asio::io_context>(1));
    // The guard keeps run() from returning while its context has no connection to serve.
    server->workGuards_.push_back(asio::make_work_guard(*server->contexts_.back()));
  }

  const bool loopbackOnly = server->environment_->options.loopbackOnly;
  server->port_ = static_cast<std::uint16_t>(port);
  if (loopbackOnly) {
    if (auto error = server->openListener(asio::ip::address_v4::loopback(), false)) return *error;
    if (auto error = server->openListener(asio::ip::address_v6::loopback(), true)) return *error;
  } else {
    if (auto error = server->openListener(asio::ip::address_v6::any(), false)) return *error;
  }

  HttpServer* self = server.get();
  try {
    for (auto& context : server->contexts_) {
      asio::io_context* worker = context.get();
      server->workers_.emplace_back([self, worker] { self->runWorker(*worker); });
    }
  } catch (const std::system_error& error) {
    // Threads already started sit in run() because of the work guards; joining without stopping
    // them first would block for good.
    server->stop();
    server->joinAndRelease();
    return ServerError{ServerError::Kind::other,
                       std::string("cannot start server threads: ") + error.what()};
  }
  for (auto& listener : server->listeners_) listener->run();
  return server;
}

std::optional<ServerError> HttpServer::openListener(const asio::ip::address& address,
                                                    bool optional) {
  HttpServer* self = this;
  // The callbacks hold a bare pointer to the server, so joinAndRelease() must end the threads,
  // listeners and contexts before the server goes.
  auto listener = std::make_shared<Listener>(
      *contexts_.front(),
      [self]() -> asio::io_context& {
        // Deals out contexts in turn: with three, counts 0, 1, 2, 3 pick 0, 1, 2, 0.
        std::size_t index = self->nextWorker_.fetch_add(1, std::memory_order_relaxed);
        return *self->contexts_[index % self->contexts_.size()];
      },
      [self](asio::ip::tcp::socket socket) {
        auto slot = self->connections_->tryAcquire();
        if (!slot) {
          // Past the limit: closed at once; the open connections go on undisturbed.
          std::error_code ignored;
          socket.close(ignored);
          return;
        }
        std::make_shared<HttpSession>(std::move(socket), self->environment_, self->compression_,
                                      std::move(slot))
            ->start();
      },
      [self](const ServerError& error) { self->fail(error); });
  std::error_code cause;
  if (auto error = listener->open(address, port_, cause)) {
    // A machine without IPv6 has no ::1 to listen on.
    if (optional && (cause == asio::error::address_family_not_supported ||
                     cause == std::errc::address_not_available)) {
      return std::nullopt;
    }
    return error;
  }
  port_ = listener->port();
  listeners_.push_back(std::move(listener));
  return std::nullopt;
}

std::size_t HttpServer::openConnections() const {
  return connections_->openConnections();
}

HttpServer::~HttpServer() {
  stop();
  joinAndRelease();
}

// An exception leaving a thread would end the process; here it stops the whole server and becomes
// the result of wait().
void HttpServer::runWorker(asio::io_context& context) {
  try {
    context.run();
  } catch (const std::exception& error) {
    fail(ServerError{ServerError::Kind::other, std::string("server worker: ") + error.what()});
  } catch (...) {
    fail(ServerError{ServerError::Kind::other, "server worker: unknown failure"});
  }
}

void HttpServer::stop() {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  stopped_ = true;
  stopContexts();
}

// Only the first failure is kept, and none after stop(): errors caused by shutting down are not
// reported.
void HttpServer::fail(ServerError error) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  stopped_ = true;
  failure_ = std::move(error);
  stopContexts();
}

// Callers hold mutex_, so joinAndRelease() cannot take the contexts away during the loop.
void HttpServer::stopContexts() {
  if (released_) return;
  for (auto& context : contexts_) context->stop();
}

// Blocks until stop() or a failure ends the workers; empty after a plain stop.
std::optional<ServerError> HttpServer::wait() {
  joinAndRelease();
  std::lock_guard lock(mutex_);
  return failure_;
}

// Must not run on a worker thread, which cannot join itself. The joins come before the lock
// because a failing worker needs mutex_ in fail() to finish. A later call finds released_ set and
// returns.
void HttpServer::joinAndRelease() {
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<std::shared_ptr<Listener>> listeners;
  {
    std::lock_guard lock(mutex_);
    if (released_) return;
    released_ = true;
    // Moved to locals so that handlers are destroyed without the lock held. The guards are cleared
    // while their contexts still exist.
    contexts.swap(contexts_);
    listeners.swap(listeners_);
    workGuards_.clear();
  }
  // Dropping the contexts destroys the pending handlers, which close the listener and every
  // session's socket.
  listeners.clear();
  contexts.clear();
}

}  // namespace printagent
