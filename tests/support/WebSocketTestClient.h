// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace printagent::test {

/// One HTTP answer as read off the wire.
struct HttpResponse {
  int status = 0;
  std::string reason;
  /// Header names and values in the order received, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  /// Status line and headers exactly as received, up to and including the blank line.
  std::string rawHead;

  /// The first header of that name (compared without regard to case), or nothing.
  std::optional<std::string> header(std::string_view name) const;
  bool hasHeader(std::string_view name) const { return header(name).has_value(); }
};

/// One WebSocket frame as read off the wire.
struct WsFrame {
  std::uint8_t opcode = 0;
  bool fin = false;
  bool masked = false;
  std::string payload;
};

namespace ws {
inline constexpr std::uint8_t kContinuation = 0x0;
inline constexpr std::uint8_t kText = 0x1;
inline constexpr std::uint8_t kBinary = 0x2;
inline constexpr std::uint8_t kClose = 0x8;
inline constexpr std::uint8_t kPing = 0x9;
inline constexpr std::uint8_t kPong = 0xA;
}  // namespace ws

/// A raw, blocking test client over a real TCP socket: sends any bytes, HTTP requests and
/// WebSocket frames (any opcode, FIN, mask, payload) and reads answers and frames with a
/// time-out. Not thread-safe: one test thread drives it.
class WebSocketTestClient {
 public:
  using Timeout = std::chrono::milliseconds;
  static constexpr Timeout kDefaultTimeout{5000};

  WebSocketTestClient();
  ~WebSocketTestClient();
  WebSocketTestClient(const WebSocketTestClient&) = delete;
  WebSocketTestClient& operator=(const WebSocketTestClient&) = delete;

  /// Connects to host:port (a name or a literal address); false when it cannot.
  bool connect(const std::string& host, std::uint16_t port, Timeout timeout = kDefaultTimeout);
  bool isConnected() const;

  /// Writes all bytes; false when the write fails.
  bool sendRaw(std::string_view bytes);

  /// Writes as much of the bytes as the peer takes within the time-out (a peer that stops
  /// reading fills the socket buffers); returns how many were written.
  std::size_t sendSome(std::string_view bytes, Timeout timeout);

  /// Reads one HTTP answer (status line, headers, a body of Content-Length bytes; no body
  /// when `headRequest` or for 1xx/204/304). Nothing on time-out or when the peer closes first.
  std::optional<HttpResponse> readHttpResponse(Timeout timeout = kDefaultTimeout,
                                               bool headRequest = false);

  /// Sends a raw request and reads its answer.
  std::optional<HttpResponse> request(std::string_view rawRequest,
                                      Timeout timeout = kDefaultTimeout);

  /// A GET request for `path` with Host and the given extra header lines (each "Name: value").
  static std::string makeGet(std::string_view path,
                             const std::vector<std::string>& extraHeaders = {},
                             std::string_view method = "GET");

  /// The usual upgrade request for `path` with the given key, plus extra header lines.
  static std::string makeUpgradeRequest(std::string_view path = "/printer",
                                        std::string_view key = "dGhlIHNhbXBsZSBub25jZQ==",
                                        const std::vector<std::string>& extraHeaders = {});

  /// Sends the usual upgrade request and reads the answer; the answer is returned whatever
  /// its status. After a 101 the client speaks WebSocket.
  std::optional<HttpResponse> upgrade(std::string_view path = "/printer",
                                      const std::vector<std::string>& extraHeaders = {},
                                      Timeout timeout = kDefaultTimeout);

  /// The bytes of one frame. With `mask`, payload masked with `maskKey`.
  static std::string encodeFrame(std::uint8_t opcode, std::string_view payload, bool fin = true,
                                 bool mask = true, std::uint32_t maskKey = 0x37fa213d);

  /// Sends one frame (see encodeFrame).
  bool sendFrame(std::uint8_t opcode, std::string_view payload, bool fin = true, bool mask = true,
                 std::uint32_t maskKey = 0x37fa213d);
  /// One masked final text frame.
  bool sendText(std::string_view text) { return sendFrame(ws::kText, text); }

  /// Reads one frame; nothing on time-out, when the peer closed, or on a read error.
  std::optional<WsFrame> readFrame(Timeout timeout = kDefaultTimeout);

  /// Returns the pending bytes, or reads what arrives next; nothing on time-out or close.
  std::optional<std::string> readSome(Timeout timeout = kDefaultTimeout);

  /// Reads exactly `count` raw bytes; nothing when they do not all arrive in time.
  std::optional<std::string> readExactly(std::size_t count, Timeout timeout = kDefaultTimeout);

  /// Waits until the peer closes the connection (end of file or reset), discarding any
  /// bytes that still arrive. True when it closed within the time-out.
  bool waitForPeerClose(Timeout timeout = kDefaultTimeout);

  /// True once a read saw the peer close the connection.
  bool peerClosed() const;

  /// Bytes received and not yet consumed.
  const std::string& pending() const;

  /// Ends our sending direction (TCP half-close); reading goes on.
  void shutdownSend();

  /// Closes our side of the connection (no close frame).
  void close();

  /// Closes the connection with a reset (SO_LINGER 0): what is unread is dropped, and the
  /// peer's next write fails.
  void abort();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace printagent::test
