// SPDX-License-Identifier: Apache-2.0
#include "cli/WebSocketJobClient.h"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <cctype>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "platform/Base64.h"
#include "server/websocket/WebSocketUpgrade.h"

namespace printagent {

namespace {

using Outcome = WebSocketJobClient::Result::Outcome;

// Speaks the client side of WebSocket over one TCP connection: it connects, upgrades by HTTP,
// sends each message as a masked frame, then reads messages until the caller's callback accepts
// one. The public functions build an Exchange, whose run() goes through these stages in order and
// turns a failure at any of them into an Outcome with a text. Asynchronous operations are started
// one at a time and driven to their end by wait(), which holds them to one shared deadline. Bytes
// received beyond what a stage needs stay in buffer_ for the next.
constexpr std::uint8_t kText = 0x1;
constexpr std::uint8_t kBinary = 0x2;
constexpr std::uint8_t kContinuation = 0x0;
constexpr std::uint8_t kClose = 0x8;
constexpr std::uint8_t kPing = 0x9;
// Replies are a few dozen bytes; a larger frame is not from the agent.
constexpr std::uint64_t kMaxReplyBytes = 1 << 20;
// Bounds the read of the HTTP answer: a peer that sends this much without a blank line ends the
// read with an error instead of growing the buffer.
constexpr std::size_t kMaxHeadBytes = 16 * 1024;

std::string randomBytes(std::size_t count) {
  std::random_device device;
  std::string bytes(count, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(device() & 0xFF);
  return bytes;
}

// The header of one final, masked client frame carrying `length` bytes.
std::string frameHeader(std::uint8_t opcode, std::uint64_t length, const std::string& maskKey) {
  // The length takes the shortest of three forms, and 126 and 127 in the second byte announce 2 or
  // 8 further length bytes. A text frame of 5 bytes starts 81 85, one of 300 bytes 81 FE 01 2C,
  // one of 65536 bytes 81 FF 00 00 00 00 00 01 00 00. The top bit of the second byte says that a
  // mask key follows.
  std::string header;
  header += static_cast<char>(0x80 | opcode);
  if (length < 126) {
    header += static_cast<char>(0x80 | length);
  } else if (length <= 0xFFFF) {
    header += static_cast<char>(0x80 | 126);
    for (int shift = 8; shift >= 0; shift -= 8)
      header += static_cast<char>((length >> shift) & 0xFF);
  } else {
    header += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8)
      header += static_cast<char>((length >> shift) & 0xFF);
  }
  return header + maskKey;
}

// XOR undoes itself, so the same call masks and unmasks. The key must hold 4 bytes, and the count
// starts at 0 for each frame.
void applyMask(std::string& payload, const std::string& maskKey) {
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= maskKey[i % 4];
}

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
  // above 0x7F can be where char is signed.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The value of the first header `name` (lower case) in an HTTP head, blanks trimmed.
std::optional<std::string> headerValue(std::string_view head, std::string_view name) {
  // The search starts at the end of the status line, so that line is never taken for a header.
  std::size_t start = head.find("\r\n");
  while (start != std::string_view::npos && start + 2 < head.size()) {
    start += 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end - start);
    const std::size_t colon = line.find(':');
    // Header names are case-insensitive in HTTP, so "Sec-WebSocket-Accept" matches
    // "sec-websocket-accept". A line without a colon is passed over.
    if (colon != std::string_view::npos && lowerCase(line.substr(0, colon)) == name) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      return std::string(value);
    }
    start = end;
  }
  return std::nullopt;
}

// One connection and its state, for a single run(). The io_context runs only inside wait(), on the
// calling thread, so the handlers need no locking.
class Exchange {
 public:
  explicit Exchange(std::chrono::milliseconds timeout)
      : deadline_(std::chrono::steady_clock::now() + timeout) {}

  WebSocketJobClient::Result run(const std::string& host, std::uint16_t port,
                                 const std::string& path,
                                 std::vector<WebSocketJobClient::Outgoing> messages,
                                 const std::optional<std::string>& origin,
                                 const std::function<bool(const std::string&)>& received) {
    const std::string where = host + ":" + std::to_string(port);
    std::error_code error;
    asio::ip::tcp::resolver resolver(io_);
    const auto endpoints = resolver.resolve(host, std::to_string(port), error);
    if (error)
      return {Outcome::unreachable, "cannot resolve " + host + " (" + error.message() + ")"};

    // The handlers write here by reference, so wait() must not return while one is still pending.
    std::optional<std::error_code> done;
    asio::async_connect(socket_, endpoints,
                        [&](std::error_code ec, const asio::ip::tcp::endpoint&) { done = ec; });
    if ((error = wait(done)))
      return {Outcome::unreachable,
              "Print Agent is not running on " + where + " (" + error.message() + ")"};

    // 16 random bytes become a key of 24 Base64 characters; the answer has to be derived from this
    // very key.
    const std::string key = encodeBase64(randomBytes(16));
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + where +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
                                (origin ? "Origin: " + *origin + "\r\n" : std::string()) +
                                "Sec-WebSocket-Key: " + key +
                                "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if ((error = write({asio::buffer(request)})))
      return {Outcome::unreachable,
              "no WebSocket answer from " + where + " (" + error.message() + ")"};
    // Still holds the result of the connect. Left in place, it would make wait() report success if
    // the deadline passed before the read finished.
    done.reset();
    asio::async_read_until(socket_, asio::dynamic_buffer(buffer_, kMaxHeadBytes), "\r\n\r\n",
                           [&](std::error_code ec, std::size_t) { done = ec; });
    if ((error = wait(done)))
      return {Outcome::unreachable,
              "no WebSocket answer from " + where + " (" + error.message() + ")"};
    const std::size_t headEnd = buffer_.find("\r\n\r\n") + 4;
    const std::string head = buffer_.substr(0, headEnd);
    // The read may have taken in bytes after the blank line, the start of the agent's first frame.
    // Only the head is dropped; readReply() continues with the rest.
    buffer_.erase(0, headEnd);
    if (head.starts_with("HTTP/1.1 403"))
      return {Outcome::refused, head.substr(0, head.find("\r\n"))};
    // The accept value shows that the peer understood this upgrade. A missing header gives an
    // empty optional, which differs from any key and so counts as a wrong answer.
    if (!head.starts_with("HTTP/1.1 101") ||
        headerValue(head, "sec-websocket-accept") != WebSocketUpgrade::acceptKey(key))
      return {Outcome::unreachable, "no Print Agent on " + where +
                                        " (answer: " + head.substr(0, head.find("\r\n")) + ")"};

    for (WebSocketJobClient::Outgoing& message : messages) {
      // Each frame gets a fresh mask key, and the payload is masked in place, so a message cannot
      // be sent a second time from this vector.
      const std::string maskKey = randomBytes(4);
      const std::string header =
          frameHeader(message.binary ? kBinary : kText, message.payload.size(), maskKey);
      applyMask(message.payload, maskKey);
      if ((error = write({asio::buffer(header), asio::buffer(message.payload)})))
        return {Outcome::failed, "the job could not be sent (" + error.message() + ")"};
    }

    for (;;) {
      auto reply = readReply();
      // The callback sees complete messages only: a failed read ends the loop before it is asked.
      // When it answers false, the next message is read under the same deadline.
      if (reply.outcome != Outcome::replied || received(reply.text)) {
        closeConnection();
        return reply;
      }
    }
  }

 private:
  // Runs the started operation to its end, or cancels it at the deadline.
  std::error_code wait(std::optional<std::error_code>& done) {
    // An io_context that has run out of work stays stopped; without the restart the next operation
    // would not be run at all.
    io_.restart();
    io_.run_until(deadline_);
    if (done) return *done;
    std::error_code ignored;
    // Closing the socket cancels the operation, and the second run lets its handler finish while
    // the variables it refers to still exist. The socket is closed from here on, so
    // closeConnection() has nothing left to do.
    socket_.close(ignored);
    io_.restart();
    io_.run();
    return asio::error::timed_out;
  }

  std::error_code write(const std::vector<asio::const_buffer>& buffers) {
    std::optional<std::error_code> done;
    asio::async_write(socket_, buffers, [&](std::error_code ec, std::size_t) { done = ec; });
    return wait(done);
  }

  // Reads until `buffer_` holds at least `count` bytes.
  std::error_code fill(std::size_t count) {
    // An earlier read may have brought more than it was asked for. Returning here also keeps the
    // unsigned subtraction below from wrapping.
    if (buffer_.size() >= count) return {};
    std::optional<std::error_code> done;
    asio::async_read(socket_, asio::dynamic_buffer(buffer_),
                     asio::transfer_at_least(count - buffer_.size()),
                     [&](std::error_code ec, std::size_t) { done = ec; });
    return wait(done);
  }

  // Returns one whole message, joined from its fragments. Control frames that arrive between
  // fragments are handled without disturbing the part collected so far.
  WebSocketJobClient::Result readReply() {
    std::string message;
    bool inMessage = false;
    for (;;) {
      std::error_code error = fill(2);
      if (error) return lost(error);
      const auto first = static_cast<std::uint8_t>(buffer_[0]);
      const auto second = static_cast<std::uint8_t>(buffer_[1]);
      const std::uint8_t opcode = first & 0x0F;
      const bool masked = (second & 0x80) != 0;
      std::uint64_t length = second & 0x7F;
      std::size_t offset = 2;
      if (length >= 126) {
        const std::size_t extra = length == 126 ? 2 : 8;
        if ((error = fill(2 + extra))) return lost(error);
        length = 0;
        // The extended length is big-endian: the bytes 01 2C give 1 * 256 + 44 = 300.
        for (std::size_t i = 0; i < extra; ++i)
          length = length << 8 | static_cast<std::uint8_t>(buffer_[2 + i]);
        offset += extra;
      }
      // Tested before the payload is read, so an announced size alone cannot fill the memory. The
      // length is compared by itself first because an 8-byte length could make the sum wrap round.
      // The limit holds for all fragments of a message together.
      if (length > kMaxReplyBytes || message.size() + length > kMaxReplyBytes)
        return {Outcome::failed, "the agent's reply is too large"};
      const std::size_t maskOffset = offset;
      if (masked) offset += 4;
      if ((error = fill(offset + length))) return lost(error);
      std::string payload = buffer_.substr(offset, length);
      if (masked) applyMask(payload, buffer_.substr(maskOffset, 4));
      // Removes exactly this frame; a following one that came in the same read stays for the next
      // round.
      buffer_.erase(0, offset + length);

      if (opcode == kClose) {
        std::string why = "the agent closed the connection without a reply";
        // The payload of a close frame is empty or starts with a 2-byte code, then a reason: 03 E8
        // is code 1000.
        if (payload.size() >= 2) {
          const int code =
              static_cast<std::uint8_t>(payload[0]) << 8 | static_cast<std::uint8_t>(payload[1]);
          why += " (close code " + std::to_string(code) +
                 (payload.size() > 2 ? ": " + payload.substr(2) : "") + ")";
        }
        return {Outcome::failed, why};
      }
      // A pong must return the ping's payload, masked like every client frame. The message begun
      // before the ping goes on afterwards.
      if (opcode == kPing) {
        const std::string maskKey = randomBytes(4);
        const std::string pong = frameHeader(0xA, payload.size(), maskKey);
        applyMask(payload, maskKey);
        if ((error = write({asio::buffer(pong), asio::buffer(payload)}))) return lost(error);
        continue;
      }
      // A continuation with no message begun is dropped, as are frames of other opcodes, such as a
      // pong. The top bit of the first byte marks the last fragment.
      if (opcode == kText || opcode == kBinary || (opcode == kContinuation && inMessage)) {
        message += payload;
        inMessage = true;
        if (first & 0x80) return {Outcome::replied, message};
      }
    }
  }

  WebSocketJobClient::Result lost(std::error_code error) {
    return {Outcome::failed, "no reply from the agent (" + error.message() + ")"};
  }

  // A close frame (1000), then the socket closes without waiting for the agent's answer.
  void closeConnection() {
    // After a timeout wait() has already closed the socket.
    if (!socket_.is_open()) return;
    const std::string maskKey = randomBytes(4);
    std::string code("\x03\xE8", 2);
    const std::string header = frameHeader(kClose, code.size(), maskKey);
    applyMask(code, maskKey);
    // The result is settled by now, so errors while saying goodbye do not change it.
    std::error_code ignored;
    asio::write(socket_,
                std::array<asio::const_buffer, 2>{asio::buffer(header), asio::buffer(code)},
                ignored);
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  // Declared before the socket, which is built on it and must be destroyed first.
  asio::io_context io_;
  asio::ip::tcp::socket socket_{io_};
  // Bytes received but not yet consumed; between frames it begins at a frame boundary.
  std::string buffer_;
  // Fixed at construction and shared by every wait(), so a slow connect leaves less time for the
  // reply.
  const std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

// The simple case of converse(): one text message to the "/printer" path, and the first message
// that comes back is the reply.
WebSocketJobClient::Result WebSocketJobClient::exchange(const std::string& host, std::uint16_t port,
                                                        std::string message,
                                                        const std::optional<std::string>& origin,
                                                        std::chrono::milliseconds timeout) {
  std::vector<Outgoing> messages;
  messages.push_back({std::move(message), false});
  return converse(host, port, "/printer", std::move(messages), origin, timeout,
                  [](const std::string&) { return true; });
}

WebSocketJobClient::Result WebSocketJobClient::converse(
    const std::string& host, std::uint16_t port, const std::string& path,
    std::vector<Outgoing> messages, const std::optional<std::string>& origin,
    std::chrono::milliseconds timeout,
    const std::function<bool(const std::string& message)>& received) {
  Exchange exchange(timeout);
  return exchange.run(host, port, path, std::move(messages), origin, received);
}

}  // namespace printagent
