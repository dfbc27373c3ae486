// SPDX-License-Identifier: Apache-2.0
#include "server/websocket/DirectSocketCalls.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace printagent {

long DirectSocketCalls::send(int socket, std::span<const asio::const_buffer> buffers) {
  constexpr std::size_t kMaxBuffers = 4;
  std::array<iovec, kMaxBuffers> parts{};
  std::size_t count = 0;
  for (const asio::const_buffer& buffer : buffers) {
    if (count == kMaxBuffers) break;  // the rest goes with the next send
    parts[count].iov_base = const_cast<void*>(buffer.data());
    parts[count].iov_len = buffer.size();
    ++count;
  }
  msghdr message{};
  message.msg_iov = parts.data();
  message.msg_iovlen = count;
  for (;;) {
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer learns from libc's send that the receiver's reads come after it.
    const long sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
#else
    const long sent = ::syscall(SYS_sendmsg, socket, &message, MSG_NOSIGNAL);
#endif
    if (sent >= 0) return sent;
    if (errno != EINTR) return -errno;
  }
}

long DirectSocketCalls::receive(int socket, void* data, std::size_t size) {
  for (;;) {
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer learns from libc's recv that it comes after the sender's send.
    const long got = ::recv(socket, data, size, 0);
#else
    const long got = ::syscall(SYS_recvfrom, socket, data, size, 0, nullptr, nullptr);
#endif
    if (got >= 0) return got;
    if (errno != EINTR) return -errno;
  }
}

}  // namespace printagent
