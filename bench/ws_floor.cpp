// SPDX-License-Identifier: Apache-2.0
// The floor under the small-job benchmark: the same exchange as `ws_load small` against a
// server that does nothing but epoll, recv and send on one thread. It answers the upgrade
// without checking it and every whole client frame with a fixed reply, so its figures are what
// the kernel's loopback TCP allows on this machine with this client, with no server work.
//
//   ws_floor [--port P]   (0 picks one) prints "port N pid P", runs until killed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/websocket/WebSocketFrame.h"

using namespace printagent;

namespace {

constexpr char kUpgradeAnswer[] =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
constexpr char kReplyPayload[] = R"({"status":0,"message":"Success"})";

struct Peer {
  bool upgraded = false;
  std::string input;
};

// Length of the whole client frame at the start of `input`, or 0 while it is incomplete.
std::size_t frameLength(std::string_view input) {
  const FrameHeaderParse parse =
      parseFrameHeader(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  if (parse.status != FrameHeaderParse::Status::complete) return 0;
  const std::uint64_t length = parse.header.headerSize + parse.header.payloadLength;
  return input.size() >= length ? static_cast<std::size_t>(length) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
  }
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  const int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 128) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("ws_floor: listen");
    return 1;
  }
  std::printf("port %d pid %ld\n", ntohs(address.sin_port), static_cast<long>(getpid()));
  std::fflush(stdout);

  const int poller = epoll_create1(0);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listener;
  epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event);

  std::array<std::uint8_t, kMaxServerFrameHeaderSize> header{};
  std::string reply(reinterpret_cast<const char*>(header.data()),
                    encodeFrameHeader(FrameKind::text, true, sizeof kReplyPayload - 1, header));
  reply.append(kReplyPayload, sizeof kReplyPayload - 1);

  std::unordered_map<int, Peer> peers;
  epoll_event ready[64];
  char buffer[4096];
  for (;;) {
    const int count = epoll_wait(poller, ready, 64, -1);
    for (int i = 0; i < count; ++i) {
      const int fd = ready[i].data.fd;
      if (fd == listener) {
        const int peer = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
        if (peer < 0) continue;
        setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        event.events = EPOLLIN;
        event.data.fd = peer;
        epoll_ctl(poller, EPOLL_CTL_ADD, peer, &event);
        peers[peer];
        continue;
      }
      const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) {
        close(fd);
        peers.erase(fd);
        continue;
      }
      Peer& peer = peers[fd];
      peer.input.append(buffer, static_cast<std::size_t>(got));
      if (!peer.upgraded) {
        const std::size_t end = peer.input.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        peer.input.erase(0, end + 4);
        peer.upgraded = true;
        send(fd, kUpgradeAnswer, sizeof kUpgradeAnswer - 1, MSG_NOSIGNAL);
      }
      std::size_t answered = 0;
      std::string out;
      while (const std::size_t frame = frameLength(std::string_view(peer.input).substr(answered))) {
        answered += frame;
        out += reply;
      }
      peer.input.erase(0, answered);
      if (!out.empty()) send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    }
  }
}
