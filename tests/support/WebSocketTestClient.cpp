// SPDX-License-Identifier: Apache-2.0
#include "support/WebSocketTestClient.h"

#include <algorithm>
#include <asio.hpp>
#include <cctype>
#include <cstring>

namespace printagent::test {

namespace {

// Drives a real TCP socket through asio and gives tests blocking calls with deadlines. Incoming
// bytes go through fill() into one shared buffer, from which the HTTP, frame and raw readers take
// what they need; surplus stays for the next reader, so frames that arrive along with an upgrade
// answer are kept. Outgoing frames are encoded to a string and sent like other raw bytes. A
// connection must be made before sending or reading from the socket, and connect() resets the
// state left by an earlier one.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Unlike the front, the back also loses a carriage return.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

struct WebSocketTestClient::Impl {
  // Declared before the socket, which is built on it and must be destroyed first.
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  // Received bytes that no reader has consumed yet; it outlives close() and is emptied by
  // connect().
  std::string buffer;
  bool connected = false;
  // Set by fill() alone, and kept after close() until the next connect().
  bool peerClosed = false;

  // Runs the io_context until `done` or the deadline; cancels what is still pending.
  template <typename Done>
  bool runUntil(Done&& done, std::chrono::steady_clock::time_point deadline) {
    // A context that ran out of work stays stopped, and would run no handler until restarted.
    io.restart();
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) break;
      io.run_one_until(deadline);
    }
    if (done()) return true;
    asio::error_code ignored;
    socket.cancel(ignored);
    io.restart();
    // Drains the cancelled handlers before returning. They hold references to the caller's local
    // variables, which would dangle if a handler ran later.
    io.run();
    return false;
  }

  // Appends what arrives next to `buffer`; false on time-out, close or error.
  bool fill(std::chrono::steady_clock::time_point deadline) {
    if (!connected || peerClosed) return false;
    char chunk[65536];
    bool finished = false;
    asio::error_code result;
    std::size_t got = 0;
    // The handler writes to locals of this call; that works because runUntil() returns only after
    // the handler has run.
    socket.async_read_some(asio::buffer(chunk), [&](asio::error_code ec, std::size_t n) {
      finished = true;
      result = ec;
      got = n;
    });
    runUntil([&] { return finished; }, deadline);
    // A read cancelled at the deadline may still have delivered bytes.
    buffer.append(chunk, got);
    if (result) {
      // An aborted read is our own deadline, so the connection stays usable. Any other error, end
      // of file included, counts as the peer having closed.
      if (result != asio::error::operation_aborted) peerClosed = true;
      return got > 0;
    }
    return true;
  }

  // Waits until at least `size` bytes are buffered. It consumes nothing and may leave more than
  // was asked for.
  bool fillTo(std::size_t size, std::chrono::steady_clock::time_point deadline) {
    while (buffer.size() < size) {
      if (!fill(deadline)) return buffer.size() >= size;
    }
    return true;
  }
};

WebSocketTestClient::WebSocketTestClient() : impl_(std::make_unique<Impl>()) {}

// Defined here, where Impl is a complete type, as the unique_ptr needs to delete it.
WebSocketTestClient::~WebSocketTestClient() {
  close();
}

bool WebSocketTestClient::connect(const std::string& host, std::uint16_t port, Timeout timeout) {
  // Reconnecting is allowed: the old socket goes first, then its leftover bytes and closed flag,
  // so they can't be taken for the new connection's.
  close();
  impl_->buffer.clear();
  impl_->peerClosed = false;
  asio::error_code ec;
  asio::ip::tcp::resolver resolver(impl_->io);
  auto endpoints = resolver.resolve(host, std::to_string(port), ec);
  if (ec) return false;
  bool finished = false;
  asio::error_code result;
  asio::async_connect(impl_->socket, endpoints,
                      [&](asio::error_code e, const asio::ip::tcp::endpoint&) {
                        finished = true;
                        result = e;
                      });
  // The clock starts after the name lookup, so the time-out covers the TCP connect only.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Two failures meet here: the deadline passed, or the attempt finished in time with an error.
  if (!impl_->runUntil([&] { return finished; }, deadline) || result) {
    impl_->socket.close(ec);
    return false;
  }
  // Without this, small frames could be held back to be merged with later ones. An error here does
  // not fail the connect.
  impl_->socket.set_option(asio::ip::tcp::no_delay(true), ec);
  impl_->connected = true;
  return true;
}

bool WebSocketTestClient::isConnected() const {
  return impl_->connected;
}

// Blocks with no deadline until the socket has taken all bytes; for a peer that stops reading, use
// sendSome().
bool WebSocketTestClient::sendRaw(std::string_view bytes) {
  if (!impl_->connected) return false;
  asio::error_code ec;
  asio::write(impl_->socket, asio::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

std::size_t WebSocketTestClient::sendSome(std::string_view bytes, Timeout timeout) {
  if (!impl_->connected) return 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t written = 0;
  // One write of the socket at a time: a composed write cancelled between two of its parts
  // would start the next one anyway and wait for a peer that does not read.
  while (written < bytes.size()) {
    bool finished = false;
    asio::error_code result;
    std::size_t part = 0;
    impl_->socket.async_write_some(asio::buffer(bytes.data() + written, bytes.size() - written),
                                   [&](asio::error_code ec, std::size_t n) {
                                     finished = true;
                                     result = ec;
                                     part = n;
                                   });
    // At the deadline the write is cancelled; its completion still tells what went out.
    impl_->runUntil([&] { return finished; }, deadline);
    // Counted before the error check, since a cancelled write may still report bytes sent.
    written += part;
    if (result) break;
  }
  return written;
}

std::optional<HttpResponse> WebSocketTestClient::readHttpResponse(Timeout timeout,
                                                                  bool headRequest) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string& buffer = impl_->buffer;
  std::size_t end;
  // The head may come in several pieces, so the search repeats after each read. On failure the
  // partial head stays buffered.
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!impl_->fill(deadline)) return std::nullopt;
  }
  HttpResponse response;
  // A copy, because the views below must stay valid when the buffer is erased.
  response.rawHead = buffer.substr(0, end + 4);
  std::string_view head(response.rawHead);
  std::size_t lineEnd = head.find("\r\n");
  std::string_view statusLine = head.substr(0, lineEnd);
  // "HTTP/1.1 200 OK"
  std::size_t firstBlank = statusLine.find(' ');
  if (firstBlank == std::string_view::npos) return std::nullopt;
  std::string_view rest = statusLine.substr(firstBlank + 1);
  std::size_t secondBlank = rest.find(' ');
  // Without a second blank the rest of the line is the status and the reason stays empty. Text
  // that is not a number gives 0.
  response.status = std::atoi(std::string(rest.substr(0, secondBlank)).c_str());
  if (secondBlank != std::string_view::npos)
    response.reason = std::string(rest.substr(secondBlank + 1));
  std::size_t position = lineEnd + 2;
  // `end` is where the last line's break begins. For "HTTP/1.1 200 OK", "A: b" and a blank line,
  // lineEnd is 15, position 17 and end 21; after the one header position is 23 and the loop stops.
  // With no headers, position starts beyond `end`.
  while (position < end) {
    std::size_t next = head.find("\r\n", position);
    std::string_view line = head.substr(position, next - position);
    position = next + 2;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    response.headers.emplace_back(std::string(line.substr(0, colon)),
                                  std::string(trim(line.substr(colon + 1))));
  }
  // From here the buffer starts with the body or, after a 101, with the first frame.
  buffer.erase(0, end + 4);

  // These answers carry no body even if they state a Content-Length; waiting for one would use up
  // the deadline. 101 falls under 1xx, so frames behind it are not read as a body.
  bool noBody =
      headRequest || response.status / 100 == 1 || response.status == 204 || response.status == 304;
  if (!noBody) {
    auto length = response.header("Content-Length");
    if (length) {
      std::size_t size = std::strtoull(length->c_str(), nullptr, 10);
      if (!impl_->fillTo(size, deadline)) return std::nullopt;
      response.body = buffer.substr(0, size);
      buffer.erase(0, size);
    } else if (auto connection = response.header("Connection");
               connection && equalsIgnoringCase(*connection, "close")) {
      // Without a length the body runs until the peer closes, so reading goes on until fill() gets
      // nothing more.
      while (impl_->fill(deadline)) {
      }
      response.body = std::move(buffer);
      // A moved-from string has unspecified content; clearing makes it surely empty.
      buffer.clear();
    }
  }
  return response;
}

std::optional<HttpResponse> WebSocketTestClient::request(std::string_view rawRequest,
                                                         Timeout timeout) {
  if (!sendRaw(rawRequest)) return std::nullopt;
  // The answer doesn't tell that it belongs to a HEAD request, so the method is taken from the
  // request text.
  bool head = rawRequest.substr(0, 5) == "HEAD ";
  return readHttpResponse(timeout, head);
}

std::string WebSocketTestClient::makeGet(std::string_view path,
                                         const std::vector<std::string>& extraHeaders,
                                         std::string_view method) {
  std::string text;
  text.append(method).append(" ").append(path).append(" HTTP/1.1\r\nHost: localhost\r\n");
  // Lines are passed without their line break, which is added here.
  for (const auto& line : extraHeaders) text.append(line).append("\r\n");
  text.append("\r\n");
  return text;
}

std::string WebSocketTestClient::makeUpgradeRequest(std::string_view path, std::string_view key,
                                                    const std::vector<std::string>& extraHeaders) {
  std::vector<std::string> headers{"Upgrade: websocket", "Connection: Upgrade",
                                   "Sec-WebSocket-Key: " + std::string(key),
                                   "Sec-WebSocket-Version: 13"};
  // Extra lines are added, not substituted: repeating a standard header sends it twice.
  headers.insert(headers.end(), extraHeaders.begin(), extraHeaders.end());
  return makeGet(path, headers);
}

std::optional<HttpResponse> WebSocketTestClient::upgrade(
    std::string_view path, const std::vector<std::string>& extraHeaders, Timeout timeout) {
  // The key is fixed, so a correct server's Sec-WebSocket-Accept is the same each time.
  return request(makeUpgradeRequest(path, "dGhlIHNhbXBsZSBub25jZQ==", extraHeaders), timeout);
}

std::string WebSocketTestClient::encodeFrame(std::uint8_t opcode, std::string_view payload,
                                             bool fin, bool mask, std::uint32_t maskKey) {
  std::string frame;
  // The longest header takes 14 bytes: 2 fixed, 8 of length and 4 of mask key.
  frame.reserve(payload.size() + 14);
  frame.push_back(static_cast<char>((fin ? 0x80 : 0x00) | (opcode & 0x0F)));
  std::uint8_t maskBit = mask ? 0x80 : 0x00;
  std::uint64_t size = payload.size();
  // The shortest length form is chosen: 125 fits the second byte, 300 becomes 126 followed by 0x01
  // 0x2C, and 65536 becomes 127 followed by eight bytes, highest first.
  if (size <= 125) {
    frame.push_back(static_cast<char>(maskBit | size));
  } else if (size <= 0xFFFF) {
    frame.push_back(static_cast<char>(maskBit | 126));
    frame.push_back(static_cast<char>(size >> 8));
    frame.push_back(static_cast<char>(size & 0xFF));
  } else {
    frame.push_back(static_cast<char>(maskBit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(size >> shift));
  }
  if (!mask) {
    frame.append(payload);
    return frame;
  }
  // Highest byte first, so the default 0x37fa213d goes out as 37 fa 21 3d.
  char key[4] = {static_cast<char>(maskKey >> 24), static_cast<char>(maskKey >> 16),
                 static_cast<char>(maskKey >> 8), static_cast<char>(maskKey)};
  frame.append(key, 4);
  std::size_t start = frame.size();
  frame.append(payload);
  // The key repeats every four bytes: in "Hello", 'H' (0x48) becomes 0x7F and 'o', at index 4,
  // meets 0x37 again and becomes 0x58.
  for (std::size_t i = 0; i < payload.size(); ++i) frame[start + i] ^= key[i % 4];
  return frame;
}

bool WebSocketTestClient::sendFrame(std::uint8_t opcode, std::string_view payload, bool fin,
                                    bool mask, std::uint32_t maskKey) {
  return sendRaw(encodeFrame(opcode, payload, fin, mask, maskKey));
}

std::optional<WsFrame> WebSocketTestClient::readFrame(Timeout timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string& buffer = impl_->buffer;
  // Nothing is erased until the whole frame is buffered, so after a time-out a later call starts
  // again at the same header.
  if (!impl_->fillTo(2, deadline)) return std::nullopt;
  // The cast to unsigned keeps bytes from 0x80 up from being sign-extended in the length
  // arithmetic.
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(buffer[i]); };
  WsFrame frame;
  frame.fin = (byte(0) & 0x80) != 0;
  frame.opcode = byte(0) & 0x0F;
  frame.masked = (byte(1) & 0x80) != 0;
  std::uint64_t size = byte(1) & 0x7F;
  std::size_t headerSize = 2;
  if (size == 126) {
    headerSize = 4;
    if (!impl_->fillTo(headerSize, deadline)) return std::nullopt;
    size = (std::uint64_t{byte(2)} << 8) | byte(3);
  } else if (size == 127) {
    headerSize = 10;
    if (!impl_->fillTo(headerSize, deadline)) return std::nullopt;
    size = 0;
    for (std::size_t i = 2; i < 10; ++i) size = (size << 8) | byte(i);
  }
  // The mask key, if present, sits between the length and the payload.
  std::size_t keyAt = headerSize;
  if (frame.masked) headerSize += 4;
  if (!impl_->fillTo(headerSize + size, deadline)) return std::nullopt;
  frame.payload = buffer.substr(headerSize, size);
  if (frame.masked) {
    for (std::size_t i = 0; i < frame.payload.size(); ++i) {
      frame.payload[i] ^= buffer[keyAt + (i % 4)];
    }
  }
  // Comes last because unmasking still reads the key from the buffer.
  buffer.erase(0, headerSize + size);
  return frame;
}

std::optional<std::string> WebSocketTestClient::readSome(Timeout timeout) {
  if (impl_->buffer.empty() && !impl_->fill(std::chrono::steady_clock::now() + timeout)) {
    return std::nullopt;
  }
  std::string bytes = std::move(impl_->buffer);
  impl_->buffer.clear();
  return bytes;
}

std::optional<std::string> WebSocketTestClient::readExactly(std::size_t count, Timeout timeout) {
  // When too few bytes arrive, those that did stay buffered.
  if (!impl_->fillTo(count, std::chrono::steady_clock::now() + timeout)) return std::nullopt;
  std::string bytes = impl_->buffer.substr(0, count);
  impl_->buffer.erase(0, count);
  return bytes;
}

bool WebSocketTestClient::waitForPeerClose(Timeout timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!impl_->peerClosed) {
    impl_->buffer.clear();
    // A failed read without a close means the deadline passed or there is no connection.
    if (!impl_->fill(deadline) && !impl_->peerClosed) return false;
  }
  return true;
}

bool WebSocketTestClient::peerClosed() const {
  return impl_->peerClosed;
}

const std::string& WebSocketTestClient::pending() const {
  return impl_->buffer;
}

void WebSocketTestClient::shutdownSend() {
  asio::error_code ignored;
  // `connected` stays true, since fill() would otherwise refuse to read on.
  impl_->socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

void WebSocketTestClient::close() {
  asio::error_code ignored;
  if (impl_->socket.is_open()) {
    impl_->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    impl_->socket.close(ignored);
  }
  // The buffer is left alone, so pending() still works after closing.
  impl_->connected = false;
}

void WebSocketTestClient::abort() {
  asio::error_code ignored;
  if (impl_->socket.is_open()) {
    // No shutdown comes first, as that would start an orderly close ahead of the reset.
    impl_->socket.set_option(asio::socket_base::linger(true, 0), ignored);
    impl_->socket.close(ignored);
  }
  impl_->connected = false;
}

}  // namespace printagent::test
