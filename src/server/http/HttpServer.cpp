// SPDX-License-Identifier: Apache-2.0
#include "server/http/HttpServer.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <system_error>

#include "platform/AlternateSignalStack.h"
#include "server/SessionRegistry.h"
#include "server/http/ConnectionCounter.h"
#include "server/http/HttpSession.h"
#include "server/http/Listener.h"
#include "server/http/PeerConnectionCounter.h"
#include "server/loop/EventLoop.h"

namespace printagent {

namespace {

std::shared_ptr<const ServerEnvironment> withBudget(
    std::shared_ptr<const ServerEnvironment> environment) {
  if (environment->handoff.budget && environment->arrivalBudget) return environment;
  auto completed = std::make_shared<ServerEnvironment>(*environment);
  const ServerOptions& options = environment->options;
  if (!completed->handoff.budget) {
    completed->handoff.budget =
        std::make_shared<PrintBudget>(options.maxQueuedJobBytes, options.maxQueuedJobs);
  }
  if (!completed->arrivalBudget) {
    completed->arrivalBudget = std::make_shared<PrintBudget>(
        std::max(options.maxArrivingBytes, options.maxMessageSize), SIZE_MAX);
  }
  return completed;
}

}  // namespace

HttpServer::HttpServer(std::shared_ptr<const ServerEnvironment> environment)
    : environment_(withBudget(std::move(environment))),
      compression_(std::make_shared<const ResponseCompressionFilter>()),
      connections_(std::make_shared<ConnectionCounter>(environment_->options.maxConnections)),
      peers_(std::make_shared<PeerConnectionCounter>(environment_->options.maxConnectionsPerPeer)),
      sessions_(std::make_shared<SessionRegistry>()) {}

std::variant<std::unique_ptr<HttpServer>, ServerError> HttpServer::launch(
    std::int64_t port, std::shared_ptr<const ServerEnvironment> environment) {
  if (port < 0 || port > 65535) {
    return ServerError{ServerError::Kind::launchFailure,
                       "port " + std::to_string(port) + " is outside 0-65535"};
  }
  auto server = std::make_unique<HttpServer>(std::move(environment));
  const unsigned workers = std::max(1u, server->environment_->options.workerThreads);
  server->http_ = std::make_unique<asio::io_context>(1);
  server->httpWork_.emplace(asio::make_work_guard(*server->http_));
  try {
    for (unsigned i = 0; i < workers; ++i) {
      server->loops_.push_back(std::make_unique<EventLoop>(server->environment_->reportError));
    }
  } catch (const std::system_error& error) {
    return ServerError{ServerError::Kind::other,
                       std::string("cannot start server loops: ") + error.what()};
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
    server->threads_.emplace_back([self] { self->runHttp(); });
    for (auto& loop : server->loops_) {
      EventLoop* worker = loop.get();
      server->threads_.emplace_back([self, worker] { self->runWorker(*worker); });
    }
  } catch (const std::system_error& error) {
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
  auto listener = std::make_shared<Listener>(
      *http_,
      [self](asio::ip::tcp::socket socket) {
        // Another host on the network has a share of the places, not all of them.
        std::shared_ptr<void> peerSlot;
        if (!self->environment_->options.loopbackOnly) {
          std::error_code error;
          const asio::ip::tcp::endpoint remote = socket.remote_endpoint(error);
          if (!error && !PeerConnectionCounter::isThisComputer(remote.address())) {
            peerSlot = self->peers_->tryAcquire(remote.address());
            if (!peerSlot) error = asio::error::no_buffer_space;
          }
          if (error) {
            socket.close(error);
            return;
          }
        }
        auto slot = self->connections_->tryAcquire();
        if (!slot) {
          // Past the limit: closed at once; the open connections go on undisturbed.
          std::error_code ignored;
          socket.close(ignored);
          return;
        }
        if (peerSlot) {
          slot = std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(
              std::move(slot), std::move(peerSlot));
        }
        // The worker loop that takes the connection over if it upgrades.
        const std::size_t index = self->nextWorker_.fetch_add(1, std::memory_order_relaxed);
        EventLoop& loop = *self->loops_[index % self->loops_.size()];
        try {
          std::make_shared<HttpSession>(std::move(socket), self->environment_, self->compression_,
                                        loop, std::move(slot), self->sessions_)
              ->start();
        } catch (const std::exception&) {
          // Out of memory for this one connection (it is closed): the accept loop goes on.
        }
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

void HttpServer::runWorker(EventLoop& loop) {
  const AlternateSignalStack signalStack;  // the crash handler can run after an overflow
  // The loop reports what escapes a handler itself and goes on.
  loop.run();
}

void HttpServer::runHttp() {
  const AlternateSignalStack signalStack;  // the crash handler can run after an overflow
  // Sessions catch their own failures; one that still escapes is reported, and the thread
  // goes on with the other sessions.
  for (;;) {
    std::string failure;
    try {
      http_->run();
      return;
    } catch (const std::exception& error) {
      failure = std::string("server worker: ") + error.what();
    } catch (...) {
      failure = "server worker: unknown failure";
    }
    try {
      if (environment_->reportError) environment_->reportError(failure);
    } catch (...) {
      // Reporting is best effort.
    }
  }
}

void HttpServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    if (released_) return;
    try {
      for (auto& listener : listeners_) listener->close();
      sessions_->stopAll();
      stopDeadline_ =
          std::make_unique<asio::steady_timer>(*http_, environment_->options.stopTimeout);
      stopDeadline_->async_wait([this](const std::error_code& error) {
        if (!error) endRun();
      });
    } catch (...) {
      stopContexts();  // out of memory: no gentle stop
      return;
    }
  }
  // Ends as soon as the last connection has closed (at once when there is none).
  connections_->whenEmpty([this] { endRun(); });
}

void HttpServer::endRun() {
  std::lock_guard lock(mutex_);
  stopContexts();
}

void HttpServer::fail(ServerError error) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  stopped_ = true;
  failure_ = std::move(error);
  stopContexts();
}

void HttpServer::stopContexts() {
  if (released_) return;
  http_->stop();
  for (auto& loop : loops_) loop->stop();
}

std::optional<ServerError> HttpServer::wait() {
  joinAndRelease();
  std::lock_guard lock(mutex_);
  return failure_;
}

void HttpServer::joinAndRelease() {
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  std::unique_ptr<asio::io_context> http;
  std::vector<std::unique_ptr<EventLoop>> loops;
  std::vector<std::shared_ptr<Listener>> listeners;
  {
    std::lock_guard lock(mutex_);
    if (released_) return;
    released_ = true;
    http.swap(http_);
    loops.swap(loops_);
    listeners.swap(listeners_);
    httpWork_.reset();
  }
  // Other threads (the job tracker, the print budget) reach this run's sessions only through
  // mailboxes: shut them before the executors they post to go away.
  sessions_->closeMailboxes();
  // Dropping the context and the loops destroys the pending handlers, which close the listener
  // and every session's socket (a connection on its way to its loop with the loop's work).
  stopDeadline_.reset();
  listeners.clear();
  http.reset();
  loops.clear();
  connections_->whenEmpty({});
}

}  // namespace printagent
