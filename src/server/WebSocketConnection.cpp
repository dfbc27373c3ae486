// SPDX-License-Identifier: Apache-2.0
#include "server/WebSocketConnection.h"

#include <algorithm>
#include <asio/buffer.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <cstring>

namespace printagent {

namespace {

// Socket reads land here unless a large payload is read straight into the message.
constexpr std::size_t kReadBufferSize = 16 * 1024;
// Payload still missing at or above which it is read directly into the message.
constexpr std::size_t kDirectReadThreshold = kReadBufferSize;

// The status goes out high byte first: 0x03 * 256 + 0xF1 = 768 + 241 = 1009. A character array
// like this has no terminating NUL, so sizeof gives exactly the two payload bytes.
constexpr char kMessageTooBigStatus[] = {'\x03', '\xF1'};  // 1009

}  // namespace

WebSocketConnection::WebSocketConnection(asio::ip::tcp::socket socket, std::string_view received,
                                         std::size_t maxMessageSize, std::size_t spareCapacity)
    : socket_(std::move(socket)), maxMessageSize_(maxMessageSize), spareCapacity_(spareCapacity) {
  if (!received.empty()) {
    // Early bytes may exceed the usual size: 20000 of them get a buffer of 20000, while 100 get
    // the usual 16384.
    readBufferSize_ = std::max(kReadBufferSize, received.size());
    readBuffer_ = std::make_unique<char[]>(readBufferSize_);
    std::memcpy(readBuffer_.get(), received.data(), received.size());
    end_ = received.size();
  }
}

WebSocketConnection::~WebSocketConnection() {
  closeSocket();
}

void WebSocketConnection::readFrame(MessageBuffer& message, ReadCallback callback) {
  if (!open_) {
    asio::post(socket_.get_executor(),
               [callback = std::move(callback)] { callback(std::nullopt); });
    return;
  }
  message_ = &message;
  pendingRead_ = std::move(callback);
  // Called from a read callback: the loop in process() takes the read over.
  if (processing_) return;
  process();
}

// Parses frames until no read is pending or an asynchronous step takes the callback along. A
// callback that asks for the next frame only sets pendingRead_, so a run of small buffered frames
// is handled by this loop and not by ever deeper recursion.
void WebSocketConnection::process() {
  auto self = shared_from_this();
  processing_ = true;
  while (pendingRead_) {
    ReadCallback callback = std::move(pendingRead_);
    pendingRead_ = nullptr;
    switch (advance()) {
      case Step::needBytes:
        processing_ = false;
        readSocket(std::move(callback));
        return;
      case Step::frameReady:
        callback(Frame{frame_.opcode, frame_.fin});
        break;
      case Step::pingReady:
        processing_ = false;
        // The pong echoes control_, which stays intact because no further frame is parsed until
        // the write completes; then the same read goes on.
        writeFrame(FrameKind::pong, true, control_.view(),
                   [this, self, callback = std::move(callback)](bool written) mutable {
                     if (!written) {
                       closeSocket();
                       callback(std::nullopt);
                       return;
                     }
                     pendingRead_ = std::move(callback);
                     process();
                   });
        return;
      case Step::closeReceived:
      case Step::protocolError:
        processing_ = false;
        closeWith({}, std::move(callback));
        return;
      case Step::tooLarge:
        processing_ = false;
        closeWith(std::string_view(kMessageTooBigStatus, sizeof kMessageTooBigStatus),
                  std::move(callback));
        return;
    }
  }
  processing_ = false;
}

// Takes buffered bytes through header and payload until a step needs the socket or the caller.
// Progress is kept in members, so after needBytes the next call resumes in mid-frame; an
// incomplete header is left unconsumed and parsed again from its start.
WebSocketConnection::Step WebSocketConnection::advance() {
  for (;;) {
    if (!inFrame_) {
      const FrameHeaderParse parsed = parseFrameHeader(
          reinterpret_cast<const std::uint8_t*>(readBuffer_.get()) + begin_, end_ - begin_);
      if (parsed.status == FrameHeaderParse::Status::needMoreBytes) return Step::needBytes;
      if (parsed.status == FrameHeaderParse::Status::protocolError) return Step::protocolError;
      const FrameHeader& header = parsed.header;
      const std::uint64_t length = header.payloadLength;
      const bool control = isControl(header.opcode);
      MessageBuffer* destination = control ? &control_ : message_;
      if (control) control_.clear();
      // Testing length first keeps the subtraction from wrapping. With a limit of 1000 and 700
      // bytes already there, a frame of 400 is refused because 700 > 600, while one of 300 just
      // fits.
      if (length > maxMessageSize_ || destination->size() > maxMessageSize_ - length) {
        return Step::tooLarge;
      }
      frame_ = header;
      begin_ += header.headerSize;
      inFrame_ = true;
      remaining_ = length;
      unmasked_ = 0;
      destination_ = destination;
      filled_ = destination->size();
      std::size_t needed = filled_ + length + (control ? 0 : spareCapacity_);
      if (!destination->reserve(needed)) return Step::tooLarge;
    }

    if (remaining_ > 0) {
      std::size_t available = end_ - begin_;
      if (available == 0) return Step::needBytes;
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(available, remaining_));
      // An earlier direct read may already have grown the destination to its full size, and it
      // must not shrink: after 30000 of 40000 bytes read directly, the last 10000 come through the
      // read buffer into space that exists.
      if (destination_->size() < filled_ + take) destination_->resize(filled_ + take);  // reserved
      // The four-byte mask key repeats over the whole payload, so each piece needs the count of
      // bytes before it: a piece starting at offset 5 begins with key byte 1, counted from 0.
      applyMask(destination_->data() + filled_, readBuffer_.get() + begin_, take, frame_.maskKey,
                unmasked_);
      begin_ += take;
      filled_ += take;
      unmasked_ += take;
      remaining_ -= take;
      if (remaining_ > 0) return Step::needBytes;
    }

    inFrame_ = false;
    switch (frame_.opcode) {
      case FrameKind::ping:
        return Step::pingReady;
      case FrameKind::pong:
        continue;
      case FrameKind::close:
        return Step::closeReceived;
      default:
        return Step::frameReady;
    }
  }
}

void WebSocketConnection::readSocket(ReadCallback callback) {
  auto self = shared_from_this();
  if (begin_ == end_) begin_ = end_ = 0;
  // Only with the read buffer empty, since buffered bytes come earlier in the stream. The read is
  // limited to the rest of this payload, so bytes of the next frame cannot land in the message.
  if (inFrame_ && begin_ == end_ && remaining_ >= kDirectReadThreshold) {
    // Large payload: read it straight into the message, unmasked in place afterwards.
    destination_->resize(filled_ + static_cast<std::size_t>(remaining_));  // reserved
    std::size_t room = destination_->size() - filled_;
    socket_.async_read_some(asio::buffer(destination_->data() + filled_, room),
                            [this, self = std::move(self), callback = std::move(callback)](
                                const std::error_code& error, std::size_t size) mutable {
                              onSocketRead(error, size, true, std::move(callback));
                            });
    return;
  }
  if (!readBuffer_) {
    readBufferSize_ = kReadBufferSize;
    readBuffer_ = std::make_unique<char[]>(readBufferSize_);
  }
  // What is left here is the start of a header; moving it to the front makes room, as a read into
  // zero bytes would bring nothing.
  if (end_ == readBufferSize_ && begin_ > 0) {
    std::memmove(readBuffer_.get(), readBuffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  socket_.async_read_some(asio::buffer(readBuffer_.get() + end_, readBufferSize_ - end_),
                          [this, self = std::move(self), callback = std::move(callback)](
                              const std::error_code& error, std::size_t size) mutable {
                            onSocketRead(error, size, false, std::move(callback));
                          });
}

void WebSocketConnection::onSocketRead(const std::error_code& error, std::size_t size, bool direct,
                                       ReadCallback callback) {
  if (error) {
    closeSocket();
    callback(std::nullopt);
    return;
  }
  if (direct) {
    applyMask(destination_->data() + filled_, destination_->data() + filled_, size, frame_.maskKey,
              unmasked_);
    filled_ += size;
    unmasked_ += size;
    remaining_ -= size;
  } else {
    end_ += size;
  }
  pendingRead_ = std::move(callback);
  process();
}

void WebSocketConnection::sendText(std::string text, bool final, WriteCallback completion) {
  if (!open_) {
    asio::post(socket_.get_executor(), [completion = std::move(completion)] { completion(false); });
    return;
  }
  // Pieces sent with final false, false, true go out as text, continuation, continuation, and the
  // next call starts with text again.
  const FrameKind kind = continuationPending_ ? FrameKind::continuation : FrameKind::text;
  continuationPending_ = !final;
  // Asio buffers only refer to memory, so the text must live in a member until the write
  // completes.
  writePayload_ = std::move(text);
  writeFrame(kind, final, writePayload_, std::move(completion));
}

void WebSocketConnection::writeFrame(FrameKind kind, bool final, std::string_view payload,
                                     WriteCallback completion) {
  const std::size_t headerSize = encodeFrameHeader(kind, final, payload.size(), writeHeader_);
  std::array<asio::const_buffer, 2> buffers{asio::buffer(writeHeader_.data(), headerSize),
                                            asio::buffer(payload.data(), payload.size())};
  // A failed write ends the connection: the socket is dead, and Asio would leave a later
  // operation on it waiting for a readiness event that never comes.
  asio::async_write(socket_, buffers,
                    [self = shared_from_this(), completion = std::move(completion)](
                        const std::error_code& error, std::size_t) {
                      // Closed before the completion runs, so whatever that issues next finds the
                      // connection no longer open.
                      if (error) self->closeSocket();
                      completion(!error);
                    });
}

void WebSocketConnection::closeWith(std::string_view closePayload, ReadCallback callback) {
  if (!open_) {
    callback(std::nullopt);
    return;
  }
  control_.clear();
  control_.append(closePayload);
  // The write result is ignored, as the session ends either way. Capturing this is enough because
  // writeFrame() holds a shared pointer until the completion has run.
  writeFrame(FrameKind::close, true, control_.view(), [this, callback = std::move(callback)](bool) {
    closeSocket();
    callback(std::nullopt);
  });
}

void WebSocketConnection::close() {
  if (!open_) return;
  writeFrame(FrameKind::close, true, {}, [this](bool) { closeSocket(); });
}

// Reached from failed reads and writes, from closing and from the destructor; open_ lets just the
// first call act. Socket errors are ignored because the peer may already be gone.
void WebSocketConnection::closeSocket() {
  if (!open_) return;
  open_ = false;
  std::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  openToken_.reset();
}

}  // namespace printagent
