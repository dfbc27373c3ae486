// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <asio/buffer.hpp>
#include <cstddef>
#include <span>

namespace printagent {

/// Sending and receiving on a non-blocking socket through the system calls themselves. libc's
/// send and recv functions are cancellation points: in a program with threads each wraps its
/// system call in two more calls that switch asynchronous cancellation on and off, a cost on
/// every message. The server never cancels a thread, so it does without them.
class DirectSocketCalls {
 public:
  /// Sends what the socket takes now of `buffers` (without SIGPIPE): the bytes sent, or minus
  /// the error number (-EAGAIN when the socket is full). Plain numbers: the common outcomes
  /// are told apart without building error codes.
  static long send(int socket, std::span<const asio::const_buffer> buffers);
  /// Reads what the socket has, up to `size` bytes, into `data`: the bytes read (0 at the end
  /// of the stream), or minus the error number (-EAGAIN when there is nothing).
  static long receive(int socket, void* data, std::size_t size);
};

}  // namespace printagent
