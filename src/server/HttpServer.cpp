#include "server/HttpServer.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "server/HttpSession.h"
#include "server/Listener.h"

namespace printagent {

HttpServer::HttpServer(std::shared_ptr<const ServerEnvironment> environment)
    : environment_(std::move(environment)),
      compression_(std::make_shared<const ResponseCompressionFilter>()) {}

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
    server->workGuards_.push_back(asio::make_work_guard(*server->contexts_.back()));
  }

  HttpServer* self = server.get();
  server->listener_ = std::make_shared<Listener>(
      *server->contexts_.front(),
      [self]() -> asio::io_context& {
        std::size_t index = self->nextWorker_.fetch_add(1, std::memory_order_relaxed);
        return *self->contexts_[index % self->contexts_.size()];
      },
      [self](asio::ip::tcp::socket socket) {
        std::make_shared<HttpSession>(std::move(socket), self->environment_, self->compression_)
            ->start();
      },
      [self](const ServerError& error) { self->fail(error); });
  if (auto error = server->listener_->open(static_cast<std::uint16_t>(port))) return *error;
  server->port_ = server->listener_->port();

  try {
    for (auto& context : server->contexts_) {
      asio::io_context* worker = context.get();
      server->workers_.emplace_back([self, worker] { self->runWorker(*worker); });
    }
  } catch (const std::system_error& error) {
    server->stop();
    server->joinAndRelease();
    return ServerError{ServerError::Kind::other,
                       std::string("cannot start server threads: ") + error.what()};
  }
  server->listener_->run();
  return server;
}

HttpServer::~HttpServer() {
  stop();
  joinAndRelease();
}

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

void HttpServer::fail(ServerError error) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  stopped_ = true;
  failure_ = std::move(error);
  stopContexts();
}

void HttpServer::stopContexts() {
  if (released_) return;
  for (auto& context : contexts_) context->stop();
}

std::optional<ServerError> HttpServer::wait() {
  joinAndRelease();
  std::lock_guard lock(mutex_);
  return failure_;
}

void HttpServer::joinAndRelease() {
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard lock(mutex_);
    if (released_) return;
    released_ = true;
    contexts.swap(contexts_);
    listener.swap(listener_);
    workGuards_.clear();
  }
  // Dropping the contexts destroys the pending handlers, which close the listener and every
  // session's socket.
  listener.reset();
  contexts.clear();
}

}  // namespace printagent
