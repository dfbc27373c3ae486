// SPDX-License-Identifier: Apache-2.0
#pragma once

// A standard header before any Asio header: Asio picks its allocator from the library's
// configuration macros, and every translation unit must pick the same one.
#include <cstddef>

#include <array>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/MessageBuffer.h"
#include "server/WebSocketFrame.h"

namespace printagent {

/// One upgraded connection: reads client frames (RFC 6455) and writes server frames.
/// All operations run on the connection's worker thread; at most one read and one write
/// are pending, and the caller issues each from the completion of the one before.
class WebSocketConnection : public std::enable_shared_from_this<WebSocketConnection> {
 public:
  using FrameKind = ::printagent::FrameKind;
  struct Frame {
    FrameKind kind;
    bool final;
  };
  /// Called with the kind and final flag of the next data frame, whose payload has been
  /// appended to the message given to readFrame; or with nothing when the session is over
  /// (close frame, protocol error, message too large, peer gone, read failed).
  using ReadCallback = std::function<void(std::optional<Frame> frame)>;
  /// Called once the frame is written (true) or the write failed (false).
  using WriteCallback = std::function<void(bool written)>;

  /// `received`: bytes that arrived behind the upgrade request. `maxMessageSize`: the largest
  /// message (payloads already in the message plus the next frame); a frame that would exceed
  /// it (or one whose memory cannot be had) ends the connection with close status 1009.
  /// `spareCapacity`: bytes of capacity kept
  /// free behind the message's payloads.
  WebSocketConnection(asio::ip::tcp::socket socket, std::string_view received,
                      std::size_t maxMessageSize, std::size_t spareCapacity);
  ~WebSocketConnection();
  WebSocketConnection(const WebSocketConnection&) = delete;
  WebSocketConnection& operator=(const WebSocketConnection&) = delete;

  /// Reads the next data frame, answering pings and dropping pongs on the way, and appends its
  /// unmasked payload to `message`, which must stay alive and untouched until the callback.
  void readFrame(MessageBuffer& message, ReadCallback callback);

  /// Sends `text` as one text frame (a continuation frame while a message sent earlier
  /// with final clear is unfinished).
  void sendText(std::string text, bool final, WriteCallback completion);

  /// Sends a close frame with an empty payload and closes the TCP connection, if still open.
  void close();

  bool isOpen() const { return open_; }

  /// Keeps `token` until the TCP connection is closed (the connection's place in the server's
  /// count of open connections).
  void holdWhileOpen(std::shared_ptr<void> token) { openToken_ = std::move(token); }

 private:
  enum class Step { needBytes, frameReady, pingReady, closeReceived, protocolError, tooLarge };

  Step advance();
  void process();
  void readSocket(ReadCallback callback);
  void onSocketRead(const std::error_code& error, std::size_t size, bool direct,
                    ReadCallback callback);
  void writeFrame(FrameKind kind, bool final, std::string_view payload, WriteCallback completion);
  void closeWith(std::string_view closePayload, ReadCallback callback);
  void closeSocket();

  asio::ip::tcp::socket socket_;
  std::size_t maxMessageSize_;
  std::size_t spareCapacity_;
  bool open_ = true;
  bool processing_ = false;
  bool continuationPending_ = false;
  std::shared_ptr<void> openToken_;

  // Bytes received and not yet consumed: readBuffer_[begin_, end_).
  std::unique_ptr<char[]> readBuffer_;
  std::size_t readBufferSize_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;

  // The read in progress.
  MessageBuffer* message_ = nullptr;
  ReadCallback pendingRead_;

  // The frame whose payload is being taken.
  bool inFrame_ = false;
  FrameHeader frame_;
  std::uint64_t remaining_ = 0;
  std::uint64_t unmasked_ = 0;  // payload bytes of this frame taken so far (the mask phase)
  MessageBuffer* destination_ = nullptr;
  std::size_t filled_ = 0;  // bytes of *destination_ that hold payload
  MessageBuffer control_;   // payload of the current control frame

  // The write in progress.
  std::array<std::uint8_t, kMaxServerFrameHeaderSize> writeHeader_{};
  std::string writePayload_;
};

}  // namespace printagent
