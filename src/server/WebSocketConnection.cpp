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

constexpr char kMessageTooBigStatus[] = {'\x03', '\xF1'};  // 1009

bool isReserved(std::uint8_t opcode) {
  return (opcode >= 0x3 && opcode <= 0x7) || opcode >= 0xB;
}

// Copies n payload bytes from src to dst (which may be the same memory), unmasking them;
// `offset` is the position of src[0] within its frame's payload.
void unmask(char* dst, const char* src, std::size_t n, const std::array<std::uint8_t, 4>& mask,
            std::uint64_t offset) {
  unsigned char key[8];
  for (std::size_t j = 0; j < 8; ++j) key[j] = mask[(offset + j) % 4];
  std::uint64_t word;
  std::memcpy(&word, key, 8);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, src + i, 8);
    chunk ^= word;
    std::memcpy(dst + i, &chunk, 8);
  }
  for (; i < n; ++i) dst[i] = static_cast<char>(src[i] ^ key[i % 8]);
}

}  // namespace

WebSocketConnection::WebSocketConnection(asio::ip::tcp::socket socket, std::string_view received,
                                         std::size_t maxMessageSize, std::size_t spareCapacity)
    : socket_(std::move(socket)), maxMessageSize_(maxMessageSize), spareCapacity_(spareCapacity) {
  if (!received.empty()) {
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
        callback(Frame{static_cast<FrameKind>(opcode_), final_});
        break;
      case Step::pingReady:
        processing_ = false;
        writeFrame(0x80 | static_cast<std::uint8_t>(FrameKind::pong), control_.view(),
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

WebSocketConnection::Step WebSocketConnection::advance() {
  for (;;) {
    if (!inFrame_) {
      std::size_t available = end_ - begin_;
      if (available < 2) return Step::needBytes;
      auto byte = [this](std::size_t i) {
        return static_cast<std::uint8_t>(readBuffer_[begin_ + i]);
      };
      std::uint8_t opcode = byte(0) & 0x0F;
      if ((byte(1) & 0x80) == 0 || isReserved(opcode)) return Step::protocolError;
      std::uint8_t shortLength = byte(1) & 0x7F;
      if (shortLength == 127 && available >= 3 && (byte(2) & 0x80) != 0) {
        return Step::protocolError;
      }
      std::size_t headerSize = 2 + (shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0) + 4;
      if (available < headerSize) return Step::needBytes;
      std::uint64_t length = shortLength;
      if (shortLength == 126) {
        length = (std::uint64_t{byte(2)} << 8) | byte(3);
      } else if (shortLength == 127) {
        length = 0;
        for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | byte(i);
      }
      bool control = opcode >= 0x8;
      MessageBuffer* destination = control ? &control_ : message_;
      if (control) control_.clear();
      if (length > maxMessageSize_ || destination->size() > maxMessageSize_ - length) {
        return Step::tooLarge;
      }
      for (std::size_t i = 0; i < 4; ++i) mask_[i] = byte(headerSize - 4 + i);
      final_ = (byte(0) & 0x80) != 0;
      begin_ += headerSize;
      opcode_ = opcode;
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
      if (destination_->size() < filled_ + take) destination_->resize(filled_ + take);  // reserved
      unmask(destination_->data() + filled_, readBuffer_.get() + begin_, take, mask_, unmasked_);
      begin_ += take;
      filled_ += take;
      unmasked_ += take;
      remaining_ -= take;
      if (remaining_ > 0) return Step::needBytes;
    }

    inFrame_ = false;
    switch (static_cast<FrameKind>(opcode_)) {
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
    unmask(destination_->data() + filled_, destination_->data() + filled_, size, mask_, unmasked_);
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
  std::uint8_t opcode = continuationPending_ ? 0x0 : static_cast<std::uint8_t>(FrameKind::text);
  continuationPending_ = !final;
  writePayload_ = std::move(text);
  writeFrame(static_cast<std::uint8_t>((final ? 0x80 : 0x00) | opcode), writePayload_,
             std::move(completion));
}

void WebSocketConnection::writeFrame(std::uint8_t firstByte, std::string_view payload,
                                     WriteCallback completion) {
  std::size_t headerSize = 2;
  writeHeader_[0] = static_cast<char>(firstByte);
  std::uint64_t length = payload.size();
  if (length <= 125) {
    writeHeader_[1] = static_cast<char>(length);
  } else if (length <= 0xFFFF) {
    writeHeader_[1] = 126;
    writeHeader_[2] = static_cast<char>(length >> 8);
    writeHeader_[3] = static_cast<char>(length & 0xFF);
    headerSize = 4;
  } else {
    writeHeader_[1] = 127;
    for (std::size_t i = 0; i < 8; ++i)
      writeHeader_[2 + i] = static_cast<char>(length >> (56 - 8 * i));
    headerSize = 10;
  }
  std::array<asio::const_buffer, 2> buffers{asio::buffer(writeHeader_.data(), headerSize),
                                            asio::buffer(payload.data(), payload.size())};
  // A failed write ends the connection: the socket is dead, and Asio would leave a later
  // operation on it waiting for a readiness event that never comes.
  asio::async_write(socket_, buffers,
                    [self = shared_from_this(), completion = std::move(completion)](
                        const std::error_code& error, std::size_t) {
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
  writeFrame(0x80 | static_cast<std::uint8_t>(FrameKind::close), control_.view(),
             [this, callback = std::move(callback)](bool) {
               closeSocket();
               callback(std::nullopt);
             });
}

void WebSocketConnection::close() {
  if (!open_) return;
  writeFrame(0x80 | static_cast<std::uint8_t>(FrameKind::close), {},
             [this](bool) { closeSocket(); });
}

void WebSocketConnection::closeSocket() {
  if (!open_) return;
  open_ = false;
  std::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  openToken_.reset();
}

}  // namespace printagent
