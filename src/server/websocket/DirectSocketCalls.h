// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <asio/buffer.hpp>
#include <cstddef>
#include <span>
#include <system_error>

namespace printagent {

/// Sending on a non-blocking socket through the system call itself. libc's send functions are
/// cancellation points: in a program with threads each wraps its system call in two more calls
/// that switch asynchronous cancellation on and off, a cost on every reply. The server never
/// cancels a thread, so it does without them. (Reads stay Asio's: a read of our own would need
/// Asio's readiness wait, which re-arms the descriptor with a system call each time.)
class DirectSocketCalls {
 public:
  /// Sends what the socket takes now of `buffers` (without SIGPIPE): the bytes sent, or 0 and
  /// `error` (would_block when the socket is full).
  static std::size_t send(int socket, std::span<const asio::const_buffer> buffers,
                          std::error_code& error);
};

}  // namespace printagent
