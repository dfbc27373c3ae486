// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <asio/buffer.hpp>
#include <cstddef>
#include <span>
#include <system_error>

namespace printagent {

/// Sending and receiving on a non-blocking socket through the system calls themselves. libc's
/// send and recv functions are cancellation points: in a program with threads each wraps its
/// system call in two more calls that switch asynchronous cancellation on and off, a cost on
/// every message. The server never cancels a thread, so it does without them.
class DirectSocketCalls {
 public:
  /// Sends what the socket takes now of `buffers` (without SIGPIPE): the bytes sent, or 0 and
  /// `error` (would_block when the socket is full).
  static std::size_t send(int socket, std::span<const asio::const_buffer> buffers,
                          std::error_code& error);
  /// Reads what the socket has, up to `size` bytes, into `data`: the bytes read (0 at the end
  /// of the stream), or 0 and `error` (would_block when there is nothing).
  static std::size_t receive(int socket, void* data, std::size_t size, std::error_code& error);
};

}  // namespace printagent
