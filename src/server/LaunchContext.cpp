// SPDX-License-Identifier: Apache-2.0
#include "server/LaunchContext.h"

#include "server/http/HttpServer.h"

namespace printagent {

// Starts an HttpServer and returns either a handle that owns it or the error that prevented the
// start; the handle's other methods forward to the server.
std::variant<std::shared_ptr<LaunchContext>, ServerError> LaunchContext::launch(
    std::int64_t port, std::shared_ptr<const ServerEnvironment> environment) {
  auto launched = HttpServer::launch(port, std::move(environment));
  if (auto* error = std::get_if<ServerError>(&launched)) return std::move(*error);
  return std::make_shared<LaunchContext>(
      std::get<std::unique_ptr<HttpServer>>(std::move(launched)));
}

// port_ is read through server_, which is declared and so initialised first; the parameter is
// already empty by then. The server must not be null.
LaunchContext::LaunchContext(std::unique_ptr<HttpServer> server)
    : server_(std::move(server)), port_(server_->port()) {}

// Defined here because destroying the unique_ptr needs the complete HttpServer type.
LaunchContext::~LaunchContext() = default;

void LaunchContext::stop() {
  server_->stop();
}

std::size_t LaunchContext::openConnections() const {
  return server_->openConnections();
}

std::optional<ServerError> LaunchContext::wait() {
  return server_->wait();
}

}  // namespace printagent
