// SPDX-License-Identifier: Apache-2.0
#include "FuzzServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <variant>

#include "server/LaunchContext.h"
#include "server/ServerEnvironment.h"

namespace printagent {

// Runs one real server inside the fuzzing process and plays its client over loopback TCP. The
// first instance() call launches the server and keeps the port it was given; later calls reuse
// both, so one server takes the inputs of the whole process. Each exchange() opens a connection of
// its own, sends the chunks while reading replies, ends its sending side and gathers the rest
// until the server closes. A failed launch or connect aborts the process, as does a connection
// that stays open.
FuzzServer& FuzzServer::instance() {
  static FuzzServer server;
  return server;
}

FuzzServer::FuzzServer() {
  auto environment = std::make_shared<ServerEnvironment>();
  environment->notifications = nullptr;
  environment->options.maxMessageSize = 1024 * 1024;
  environment->options.loopbackOnly = true;
  // Port 0 asks the system for a free port, so several fuzzing processes can run side by side; the
  // number it picked is read back below.
  auto launched = LaunchContext::launch(0, std::move(environment));
  if (!std::holds_alternative<std::shared_ptr<LaunchContext>>(launched)) {
    std::fprintf(stderr, "fuzz server: %s\n", std::get<ServerError>(launched).message.c_str());
    std::abort();
  }
  server_ = std::get<std::shared_ptr<LaunchContext>>(std::move(launched));
  port_ = server_->port();
}

std::string_view FuzzServer::upgradeRequest() {
  return "GET /printer HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
         "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Version: 13\r\n\r\n";
}

std::string FuzzServer::exchange(const std::vector<std::string_view>& chunks) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) std::abort();
  // With Nagle's algorithm on, a small chunk could wait and leave joined to the next one, which
  // would undo the caller's splitting.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // libFuzzer's time-out alarm interrupts system calls (its handler is not SA_RESTART), so every
  // call here retries on EINTR; an interrupted connect goes on in the kernel and is awaited.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    if (error == EINTR) {
      pollfd entry{fd, POLLOUT, 0};
      while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
      }
      // The socket turns writable when the attempt ends, whether it worked or not; SO_ERROR tells
      // which, 0 meaning connected.
      socklen_t length = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    }
    if (error != 0) {
      std::fprintf(stderr, "fuzz server: connect: %s\n", std::strerror(error));
      std::abort();
    }
  }

  std::string received;
  char buffer[16 * 1024];
  // Reads what is there without waiting, so the server never blocks on a full socket.
  auto drain = [&](int timeoutMs) {
    // The result is true once the connection has ended, by end of stream or a read error, and
    // false when nothing more is waiting.
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
      int ready = ::poll(&entry, 1, timeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return true;
      received.append(buffer, static_cast<std::size_t>(n));
      // Only the wait for the first bytes may last; after that the loop just empties what has
      // already arrived.
      timeoutMs = 0;
    }
  };
  bool closed = false;
  for (std::size_t i = 0; i < chunks.size() && !closed; ++i) {
    std::string_view chunk = chunks[i];
    while (!chunk.empty()) {
      ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        closed = true;  // the server closed first (refusal, protocol error)
        break;
      }
      // send may take only part of a chunk: 3 bytes taken of 10 leave 7 for the next round.
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    if (i + 1 < chunks.size()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    closed = closed || drain(0);
  }
  ::shutdown(fd, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!closed) {
    closed = drain(100);
    if (!closed && std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "fuzz server: connection not closed after the client left\n");
      std::abort();
    }
  }
  ::close(fd);
  return received;
}

}  // namespace printagent
