// SPDX-License-Identifier: Apache-2.0
#pragma once

// A standard header before any Asio header: Asio picks its allocator from the library's
// configuration macros, and every translation unit must pick the same one.
#include <cstddef>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "server/ServerError.h"

namespace printagent {

/// The listening socket and its accept loop, serialised on a strand of its own.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  /// Gets each accepted connection; called on the strand.
  using Accepted = std::function<void(asio::ip::tcp::socket socket)>;
  /// Called on the strand when an accept error ends the loop.
  using Failed = std::function<void(const ServerError& error)>;

  /// Accepted connections belong to `context`, as the accept loop does.
  Listener(asio::io_context& context, Accepted accepted, Failed failed);

  /// Opens the address on the port with address reuse, binds, listens with a backlog of 128;
  /// "::" also takes IPv4 (dual-stack), any other IPv6 address IPv6 only. Any failure is a
  /// launch failure; `error` also gets the system's error.
  std::optional<ServerError> open(const asio::ip::address& address, std::uint16_t port,
                                  std::error_code& error);
  std::uint16_t port() const { return port_; }

  /// Starts the accept loop on the strand.
  void run();

  /// Ends the accept loop and closes the listening socket, on the strand; any thread.
  void close();

 private:
  void acceptNext();
  void onAccept(const std::error_code& error, asio::ip::tcp::socket socket);

  asio::io_context& context_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer retryTimer_;
  Accepted accepted_;
  Failed failed_;
  std::uint16_t port_ = 0;
};

}  // namespace printagent
