// SPDX-License-Identifier: Apache-2.0
#include "server/http/Listener.h"

#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <chrono>

namespace printagent {

namespace {

// Accepts TCP connections on one address and passes each socket to a callback, with one accept
// outstanding at a time. open() sets up the acceptor synchronously; run() then posts the first
// accept, and onAccept either starts the next one, at once or after a pause, or ends the loop. The
// acceptor, the retry timer and close() all use one strand, so they need no lock. Pending handlers
// hold a shared_ptr to the listener, which keeps it alive until the loop ends.
constexpr int kBacklog = 128;

// Errors of one incoming connection, or a passing shortage: the loop goes on.
bool isTransient(const std::error_code& error) {
  return error == asio::error::connection_aborted || error == asio::error::connection_reset ||
         error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
         error == asio::error::no_memory || error == asio::error::interrupted ||
         error == asio::error::try_again || error == std::errc::too_many_files_open_in_system ||
         error == std::errc::protocol_error || error == std::errc::operation_not_permitted;
}

// A subset of isTransient. Retrying these at once would likely fail again and spin the thread, so
// onAccept waits first.
bool isShortage(const std::error_code& error) {
  return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
         error == asio::error::no_memory || error == std::errc::too_many_files_open_in_system;
}

}  // namespace

Listener::Listener(asio::io_context& context, Accepted accepted, Failed failed)
    : context_(context),
      strand_(asio::make_strand(context)),
      acceptor_(strand_),
      retryTimer_(strand_),
      accepted_(std::move(accepted)),
      failed_(std::move(failed)) {}

std::optional<ServerError> Listener::open(const asio::ip::address& address, std::uint16_t port,
                                          std::error_code& error) {
  auto failure = [](const char* step, const std::error_code& error) {
    return ServerError{ServerError::Kind::launchFailure,
                       std::string(step) + ": " + error.message()};
  };
  error.clear();
  asio::ip::tcp::endpoint endpoint(address, port);
  acceptor_.open(endpoint.protocol(), error);
  if (error) return failure("open", error);
  if (address.is_v6()) {
    // Must precede bind. For "::" the flag is false, so the one socket also takes IPv4 clients;
    // for ::1 it is true, leaving IPv4 to a separate listener.
    acceptor_.set_option(asio::ip::v6_only(!address.is_unspecified()), error);
    if (error) return failure("dual-stack", error);
  }
  acceptor_.set_option(asio::socket_base::reuse_address(true), error);
  if (error) return failure("reuse address", error);
  acceptor_.bind(endpoint, error);
  if (error) return failure("bind", error);
  acceptor_.listen(kBacklog, error);
  if (error) return failure("listen", error);
  // Reads the port back from the socket: with port 0 the system picks a free one at bind.
  port_ = acceptor_.local_endpoint(error).port();
  if (error) return failure("local address", error);
  return std::nullopt;
}

void Listener::run() {
  asio::post(strand_, [self = shared_from_this()] { self->acceptNext(); });
}

void Listener::close() {
  asio::post(strand_, [self = shared_from_this()] {
    std::error_code ignored;
    self->acceptor_.close(ignored);
    try {
      self->retryTimer_.cancel();
    } catch (...) {
      // A retry that still fires finds the acceptor closed.
    }
  });
}

void Listener::acceptNext() {
  // Passing context_ puts the new socket on the context's own executor, so its work does not queue
  // on the listener's strand.
  acceptor_.async_accept(context_, [self = shared_from_this()](const std::error_code& error,
                                                               asio::ip::tcp::socket socket) {
    self->onAccept(error, std::move(socket));
  });
}

void Listener::onAccept(const std::error_code& error, asio::ip::tcp::socket socket) {
  // An accept may already have succeeded when close() runs; it then arrives without an error, so
  // the acceptor is checked too, and the socket closes as it goes out of scope.
  if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
  if (!error) {
    // Replies are small and answered one at a time: never hold them back for coalescing.
    std::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    accepted_(std::move(socket));
    acceptNext();
    return;
  }
  if (!isTransient(error)) {
    failed_(ServerError{ServerError::Kind::launchFailure, "accept: " + error.message()});
    return;
  }
  if (!isShortage(error)) {
    acceptNext();
    return;
  }
  // Out of descriptors or memory: give open connections a moment to end before retrying.
  retryTimer_.expires_after(std::chrono::milliseconds(50));
  retryTimer_.async_wait([self = shared_from_this()](const std::error_code& waitError) {
    if (!waitError) self->acceptNext();
  });
}

}  // namespace printagent
