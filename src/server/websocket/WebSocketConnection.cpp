// SPDX-License-Identifier: Apache-2.0
#include "server/websocket/WebSocketConnection.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "server/websocket/DirectSocketCalls.h"

namespace printagent {

namespace {

// Socket reads land here unless a large payload is read straight into the message.
constexpr std::size_t kReadBufferSize = 16 * 1024;
// Payload still missing at or above which it is read directly into the message.
constexpr std::size_t kDirectReadThreshold = kReadBufferSize;
// A large payload's memory is mapped this far ahead of the bytes read into it.
constexpr std::size_t kPrefaultAhead = 4 * 1024 * 1024;
// Input read away after a close frame before the socket is closed regardless.
constexpr std::size_t kMaxDiscarded = 1024 * 1024;
// Socket reads of one connection in a row before the loop serves the others.
constexpr int kReadsPerTurn = 16;

// A failed write after which the socket can still be written: nothing of the frame went out
// and the failure was a passing shortage.
bool leavesSocketWritable(const std::error_code& error, std::size_t written) {
  return written == 0 &&
         (error == asio::error::no_buffer_space || error == asio::error::no_memory ||
          error == asio::error::interrupted || error == asio::error::try_again);
}

}  // namespace

WebSocketConnection::WebSocketConnection(EventLoop& loop, int socket, std::string_view received,
                                         const ServerOptions& options, std::size_t spareCapacity,
                                         ErrorReport report)
    : loop_(loop),
      socket_(socket),
      maxMessageSize_(options.maxMessageSize),
      spareCapacity_(spareCapacity),
      messageStallTimeout_(options.messageStallTimeout),
      pingInterval_(options.pingInterval),
      pingTimeout_(options.pingTimeout),
      sendTimeout_(options.sendTimeout),
      lingerTimeout_(options.lingerTimeout),
      report_(std::move(report)),
      timer_(loop),
      roomTimer_(loop),
      waitingSince_(Clock::now()) {
  // Reads and writes never block: the loop tells when the socket is ready.
  const int flags = ::fcntl(socket_, F_GETFL);
  if (flags < 0 || ::fcntl(socket_, F_SETFL, flags | O_NONBLOCK) != 0 ||
      !loop_.watch(socket_, *this)) {
    const int error = errno;
    ::close(socket_);
    throw std::system_error(error, std::system_category(), "watching a connection");
  }
  if (!received.empty()) {
    readBufferSize_ = std::max(kReadBufferSize, received.size());
    readBuffer_ = std::make_unique<char[]>(readBufferSize_);
    std::memcpy(readBuffer_.get(), received.data(), received.size());
    end_ = received.size();
  }
}

WebSocketConnection::~WebSocketConnection() {
  // Nothing is pending any more (every operation holds the connection): just let go.
  if (socket_ >= 0) {
    loop_.unwatch(socket_, *this);
    ::close(socket_);
  }
}

void WebSocketConnection::onReady(std::uint32_t events) {
  const auto self = shared_from_this();
  if ((events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) inputEnded_ = true;
  if ((events & EPOLLIN) != 0 || inputEnded_) readable_ = true;
  if ((events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0) writable_ = true;
  guarded([&] {
    if (writeWaiting_ && writable_) continueWrite();
    drive();
  });
}

void WebSocketConnection::onLoopEnd() noexcept {
  // The loop drops the operations' handlers: so goes what they hold.
  const auto read = std::move(readHold_);
  const auto write = std::move(writeHold_);
}

std::size_t WebSocketConnection::bytesAvailable() const {
  int available = 0;
  if (socket_ < 0 || ::ioctl(socket_, FIONREAD, &available) != 0) return 0;
  return static_cast<std::size_t>(available);
}

void WebSocketConnection::readFrame(MessageBuffer& message, ReadCallback callback) {
  message_ = &message;
  // The last message has been taken: its share of the arrival budget goes back.
  if (message.size() == 0 && !inFrame_ && arrivalBytes_ > 0) {
    arrivalHeld_.clear();
    arrivalBytes_ = 0;
  }
  pendingRead_ = std::move(callback);
  // Called from a frame callback: the loop in process() takes the read over.
  if (processing_) return;
  guarded([this] { process(); });
}

void WebSocketConnection::process() {
  auto self = shared_from_this();
  processing_ = true;
  while (pendingRead_ && open_ && !closeQueued_) {
    const Step step = advance();
    if (step == Step::frameReady) {
      ReadCallback callback = std::move(pendingRead_);
      pendingRead_ = nullptr;
      callback(Frame{frame_.opcode, frame_.fin});
      runFinishedWrites();
      continue;
    }
    processing_ = false;
    switch (step) {
      case Step::needBytes:
        if (readEnded_) {
          // A reply could not be written: what was already here has been answered.
          closeWith(CloseStatus::internalError);
          return;
        }
        if (finishing_ && bytesAvailable() == 0) {
          closeWith(CloseStatus::goingAway);
          return;
        }
        readSocket();
        return;
      case Step::pingReady:
        enqueue(FrameKind::pong, true, std::string(control_.view()), [this](bool) { process(); });
        return;
      case Step::closeReceived:
        closeWith(closeReply(control_.data(), control_.size()));
        return;
      case Step::badFrame:
        closeWith(CloseStatus::protocolError);
        return;
      case Step::invalidText:
        closeWith(CloseStatus::invalidPayload);
        return;
      case Step::tooLarge:
        closeWith(CloseStatus::messageTooBig);
        return;
      case Step::noRoom:
        waitForRoom();
        return;
      case Step::frameReady:
        break;
    }
    return;
  }
  processing_ = false;
  endPendingRead();
}

WebSocketConnection::Step WebSocketConnection::advance() {
  for (;;) {
    if (!inFrame_) {
      const FrameHeaderParse parsed = parseFrameHeader(
          reinterpret_cast<const std::uint8_t*>(readBuffer_.get()) + begin_, end_ - begin_);
      if (parsed.status == FrameHeaderParse::Status::needMoreBytes) return Step::needBytes;
      if (parsed.status == FrameHeaderParse::Status::protocolError) return Step::badFrame;
      const FrameHeader& header = parsed.header;
      // Judged on the header alone: a long ping is never buffered.
      if (!isValidClientFrame(header)) return Step::badFrame;
      if (!reserveArrival(header)) return Step::noRoom;
      if (!sequencer_.accept(header.opcode, header.fin)) return Step::badFrame;
      const std::uint64_t length = header.payloadLength;
      const bool control = isControl(header.opcode);
      checkingText_ = !control && sequencer_.textMessage();
      if (header.opcode == FrameKind::text) text_.reset();
      MessageBuffer* destination = control ? &control_ : message_;
      if (control) control_.clear();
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
      if (destination_->size() < filled_ + take) destination_->resize(filled_ + take);  // reserved
      char* payload = destination_->data() + filled_;
      const bool ascii =
          applyMask(payload, readBuffer_.get() + begin_, take, frame_.maskKey, unmasked_);
      // Checked while the bytes are in the cache; a bad byte fails the message at once. ASCII
      // between code points leaves the check where it was.
      if (checkingText_ && !(ascii && text_.complete()) && !text_.feed(payload, take)) {
        return Step::invalidText;
      }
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
        // A text message that ends inside a code point.
        if (checkingText_ && frame_.fin && !text_.complete()) return Step::invalidText;
        return Step::frameReady;
    }
  }
}

bool WebSocketConnection::reserveArrival(const FrameHeader& header) {
  if (!arrivalBudget_ || isControl(header.opcode)) return true;
  const std::size_t held = header.opcode == FrameKind::continuation ? message_->size() : 0;
  if (header.payloadLength > maxMessageSize_ || held > maxMessageSize_) return true;  // 1009
  const std::size_t needed = held + static_cast<std::size_t>(header.payloadLength);
  if (needed < kArrivalThreshold || needed <= arrivalBytes_) return true;
  PrintBudget::Reservation more = arrivalBudget_->tryReserve(needed - arrivalBytes_);
  if (!more) return false;
  arrivalHeld_.push_back(std::move(more));
  arrivalBytes_ = needed;
  return true;
}

void WebSocketConnection::waitForRoom() {
  if (waitingForRoom_) return;
  waitingForRoom_ = true;
  // The wait holds the connection, as a pending read would.
  roomTimer_.wait(Clock::now() + kArrivalRetry, [self = shared_from_this()](bool expired) {
    self->waitingForRoom_ = false;
    if (!expired || !self->open_) return;
    self->guarded([&] { self->process(); });
  });
}

void WebSocketConnection::readSocket() {
  if (begin_ == end_) begin_ = end_ = 0;
  directRead_ = inFrame_ && begin_ == end_ && remaining_ >= kDirectReadThreshold;
  if (directRead_) {
    // Large payload: read it straight into the message, unmasked in place afterwards.
    destination_->resize(filled_ + static_cast<std::size_t>(remaining_));  // reserved
    destination_->prefault(filled_, kPrefaultAhead);
  } else {
    if (!readBuffer_) {
      readBufferSize_ = kReadBufferSize;
      readBuffer_ = std::make_unique<char[]>(readBufferSize_);
    }
    if (end_ == readBufferSize_ && begin_ > 0) {
      std::memmove(readBuffer_.get(), readBuffer_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
  }
  socketRead_ = SocketRead::frames;
  readHold_ = shared_from_this();
  // Taken for every message; the waits it starts are seconds long.
  waitingSince_ = loop_.roundTime();
  armTimer();
  // Bytes already told of are read now; otherwise the loop calls when they come.
  drive();
}

void WebSocketConnection::drive() {
  // Reads as long as one is wanted and the socket has input; a read's handler may want the
  // next one at once, which the loop below takes instead of a nested call. Every caller holds
  // the connection (an event's handler, a posted task, process()), so a read's handler can let
  // go of it.
  if (driving_) return;
  driving_ = true;
  int reads = 0;
  while (open_ && socketRead_ != SocketRead::none && readable_) {
    if (++reads > kReadsPerTurn) {
      // A client that keeps sending does not keep the thread from the others.
      loop_.post([self = shared_from_this()] { self->guarded([&] { self->drive(); }); });
      break;
    }
    performRead();
  }
  driving_ = false;
}

void WebSocketConnection::performRead() {
  char* into;
  std::size_t room;
  if (socketRead_ == SocketRead::discard) {
    into = readBuffer_.get();
    room = readBufferSize_;
  } else if (directRead_) {
    into = destination_->data() + filled_;
    room = destination_->size() - filled_;
  } else {
    into = readBuffer_.get() + end_;
    room = readBufferSize_ - end_;
  }
  const long got = DirectSocketCalls::receive(socket_, into, room);
  if (got == -EAGAIN) {
    readable_ = false;  // the loop calls again when bytes come
    return;
  }
  const bool ended = got <= 0;  // failed, or the end of the input
  const std::size_t size = ended ? 0 : static_cast<std::size_t>(got);
  if (!ended && size < room && !inputEnded_) {
    // Everything there was: more bytes come with a readiness event of their own. (The end of
    // the input, once told, stays to be read behind the bytes.)
    readable_ = false;
  }
  const auto hold = std::move(readHold_);
  if (socketRead_ == SocketRead::discard) {
    onDiscarded(ended, size);
  } else {
    onSocketRead(ended, size, directRead_);
  }
}

void WebSocketConnection::onSocketRead(bool ended, std::size_t size, bool direct) {
  socketRead_ = SocketRead::none;
  if (!ended && size > 0) pingSent_ = false;  // anything from the client answers a ping
  const bool delivering = open_ && !closeQueued_;
  if (!ended) {
    if (!direct) {
      end_ += size;
    } else if (delivering) {
      char* payload = destination_->data() + filled_;
      const bool ascii = applyMask(payload, payload, size, frame_.maskKey, unmasked_);
      if (checkingText_ && !(ascii && text_.complete()) && !text_.feed(payload, size)) {
        closeWith(CloseStatus::invalidPayload);
        return;
      }
      filled_ += size;
      unmasked_ += size;
      remaining_ -= size;
    }
  }
  if (!delivering) {
    // Closing: the frame read is over, and what came is read away.
    endPendingRead();
    if (!open_) return;
    if (ended) peerDone_ = true;
    if (lingering_) {
      discarded_ += size;
      if (peerDone_ || discarded_ >= kMaxDiscarded) {
        closeSocket();
      } else {
        discardMore();
      }
    }
    return;
  }
  if (ended) {
    closeSocket();
    return;
  }
  process();
}

void WebSocketConnection::endPendingRead() {
  // A socket read for frames may be filling the caller's message: its completion ends it.
  if (!pendingRead_ || socketRead_ == SocketRead::frames) return;
  ReadCallback callback = std::move(pendingRead_);
  pendingRead_ = nullptr;
  loop_.post([self = shared_from_this(), callback = std::move(callback)] {
    self->guarded([&] { callback(std::nullopt); });
  });
}

void WebSocketConnection::sendText(std::string text, bool final, WriteCallback completion) {
  sendTextFrame(std::move(text), final, std::move(completion));
}

void WebSocketConnection::sendText(std::string_view text, bool final, WriteCallback completion) {
  sendTextFrame(text, final, std::move(completion));
}

template <typename Text>
void WebSocketConnection::sendTextFrame(Text&& text, bool final, WriteCallback completion) {
  if (!open_ || closeQueued_) {
    loop_.post([completion = std::move(completion)] { completion(false); });
    return;
  }
  const FrameKind kind = continuationPending_ ? FrameKind::continuation : FrameKind::text;
  continuationPending_ = !final;
  if (sendAtOnce(kind, final, text, completion)) return;
  // Only a text that has to wait is copied (a string the caller gave away is moved).
  enqueue(kind, final, std::string(std::forward<Text>(text)), std::move(completion));
}

bool WebSocketConnection::sendAtOnce(FrameKind kind, bool final, std::string_view payload,
                                     WriteCallback& completion) {
  // A frame callback answering its frame with nothing else queued: the reply goes out in this
  // round of events, straight from the caller's text, and its completion runs as soon as the
  // callback has returned, with no handler of its own (a posted completion would cost the
  // event loop a second readiness wait per reply). A frame that does not go out whole is
  // queued, and the queue sends the rest.
  if (!processing_ || writing_ || !writes_.empty()) return false;
  const std::size_t headerSize = encodeFrameHeader(kind, final, payload.size(), writeHeader_);
  std::array<asio::const_buffer, 2> buffers{asio::buffer(writeHeader_.data(), headerSize),
                                            asio::buffer(payload.data(), payload.size())};
  const long result = DirectSocketCalls::send(socket_, buffers);
  const std::size_t sent = result > 0 ? static_cast<std::size_t>(result) : 0;
  if (sent != headerSize + payload.size()) {
    if (result >= 0 || result == -EAGAIN) writable_ = false;
    // The rest (or all, after a failure that the asynchronous write reports) goes from the
    // queue, asynchronously.
    writes_.push_back(Outgoing{kind, final, std::string(payload), std::move(completion), sent});
    writeNext(false);
    return true;
  }
  finishedWrites_.push_back(std::move(completion));
  return true;
}

void WebSocketConnection::enqueue(FrameKind kind, bool final, std::string payload,
                                  WriteCallback completion) {
  writes_.push_back(Outgoing{kind, final, std::move(payload), std::move(completion), 0});
  if (!writing_) writeNext();
}

void WebSocketConnection::writeNext(bool atOnce) {
  if (writes_.empty()) return;
  if (!open_) {
    // Closed: nothing more goes out; each waiting write fails, later, in order.
    auto failed = std::make_unique<std::deque<Outgoing>>();
    failed->swap(writes_);
    loop_.post([self = shared_from_this(), failed = std::move(failed)] {
      self->guarded([&] {
        for (const Outgoing& write : *failed) {
          if (write.completion) write.completion(false);
        }
      });
    });
    return;
  }
  Outgoing& write = writes_.front();
  const std::size_t headerSize =
      encodeFrameHeader(write.kind, write.final, write.payload.size(), writeHeader_);
  if (atOnce && write.sent == 0 && processing_ && writeAtOnce(headerSize)) return;
  writing_ = true;
  writeWaiting_ = true;
  writeHeaderSize_ = headerSize;
  writeHold_ = shared_from_this();
  writeStarted_ = Clock::now();
  armTimer();
  if (writable_) continueWrite();
}

void WebSocketConnection::continueWrite() {
  // Writes what the socket takes of the front frame; the loop calls again when it takes more.
  Outgoing& write = writes_.front();
  const std::size_t headerSize = writeHeaderSize_;
  const std::size_t total = headerSize + write.payload.size();
  while (write.sent < total) {
    // What went out before (the frame header is always sent whole, here or at once) is skipped.
    const std::size_t sent = write.sent;
    const std::size_t headerLeft = sent < headerSize ? headerSize - sent : 0;
    const std::size_t payloadSent = sent - (headerSize - headerLeft);
    std::array<asio::const_buffer, 2> buffers{
        asio::buffer(writeHeader_.data() + (headerSize - headerLeft), headerLeft),
        asio::buffer(write.payload.data() + payloadSent, write.payload.size() - payloadSent)};
    const long result = DirectSocketCalls::send(socket_, buffers);
    if (result == -EAGAIN) {
      writable_ = false;
      return;
    }
    if (result < 0) {
      finishWrite(std::error_code(static_cast<int>(-result), std::system_category()));
      return;
    }
    write.sent += static_cast<std::size_t>(result);
    if (write.sent < total) {
      // The socket took part of it: it is full now.
      writable_ = false;
      return;
    }
  }
  finishWrite({});
}

void WebSocketConnection::finishWrite(const std::error_code& error) {
  writeWaiting_ = false;
  // Completes later, on the loop, as an asynchronous write does.
  loop_.post([self = std::move(writeHold_), error, size = writes_.front().sent] {
    self->guarded([&] { self->onWritten(error, size); });
  });
}

bool WebSocketConnection::writeAtOnce(std::size_t headerSize) {
  // A queued frame written from inside a frame callback goes out at once, as sendAtOnce does.
  // Anything short of the whole frame is left to the asynchronous write, which also reports
  // errors.
  Outgoing& write = writes_.front();
  std::array<asio::const_buffer, 2> buffers{
      asio::buffer(writeHeader_.data(), headerSize),
      asio::buffer(write.payload.data(), write.payload.size())};
  const long result = DirectSocketCalls::send(socket_, buffers);
  const std::size_t sent = result > 0 ? static_cast<std::size_t>(result) : 0;
  if (sent != headerSize + write.payload.size()) {
    if (result >= 0 || result == -EAGAIN) writable_ = false;
    if (sent == 0) return false;
    write.sent = sent;
    writeNext(false);  // the rest, asynchronously
    return true;
  }
  Outgoing done = std::move(writes_.front());
  writes_.pop_front();
  finishedWrites_.push_back(std::move(done.completion));
  if (!writing_) writeNext();
  return true;
}

void WebSocketConnection::runFinishedWrites() {
  // A completion may queue more (by index: the vector may grow meanwhile).
  for (std::size_t i = 0; i < finishedWrites_.size(); ++i) {
    WriteCallback completion = std::move(finishedWrites_[i]);
    if (completion) completion(true);
  }
  finishedWrites_.clear();
}

void WebSocketConnection::onWritten(const std::error_code& error, std::size_t size) {
  writing_ = false;
  Outgoing done = std::move(writes_.front());
  writes_.pop_front();
  if (error && open_) {
    if (leavesSocketWritable(error, size)) {
      // Frames already received are still answered, then the connection ends.
      readEnded_ = true;
    } else {
      // The socket is gone: Asio would leave a later operation on it waiting for a readiness
      // event that never comes.
      closeSocket();
    }
  }
  if (done.completion) done.completion(!error);
  if (!writing_) writeNext();
}

void WebSocketConnection::close() {
  if (open_ && !closeQueued_) closeWith(CloseStatus::normalClosure);
}

void WebSocketConnection::close(CloseStatus status) {
  if (open_ && !closeQueued_) closeWith(status);
}

void WebSocketConnection::finishReceived() {
  if (!open_ || closeQueued_ || finishing_) return;
  finishing_ = true;
  // Busy with what has come, process() closes once it is used up. A read waiting for the
  // client is looked at once more after what is queued: a read that has already taken bytes
  // completes first, and bytes that are here complete it soon.
  loop_.post([self = shared_from_this()] {
    self->guarded([&] {
      if (!self->open_ || self->closeQueued_ || self->socketRead_ != SocketRead::frames) return;
      if (self->bytesAvailable() == 0) self->closeWith(CloseStatus::goingAway);
    });
  });
}

void WebSocketConnection::closeWith(CloseStatus status) {
  if (!open_ || closeQueued_) {
    endPendingRead();
    return;
  }
  closeQueued_ = true;
  const auto code = closePayload(status);
  enqueue(FrameKind::close, true, std::string(code.data(), code.size()), [this](bool written) {
    if (written) {
      startLinger();
    } else {
      closeSocket();
    }
  });
  endPendingRead();
}

void WebSocketConnection::startLinger() {
  if (!open_) return;
  // Closing with unread input makes the kernel reset the connection, and a reset can destroy
  // the close frame before the client reads it: stop sending, then read away what the client
  // still sends until it closes, within a byte and time bound.
  if (::shutdown(socket_, SHUT_WR) != 0 || peerDone_) {
    closeSocket();
    return;
  }
  lingering_ = true;
  lingerStarted_ = Clock::now();
  armTimer();
  if (socketRead_ == SocketRead::none) discardMore();
}

void WebSocketConnection::discardMore() {
  if (!readBuffer_) {
    readBufferSize_ = kReadBufferSize;
    readBuffer_ = std::make_unique<char[]>(readBufferSize_);
  }
  socketRead_ = SocketRead::discard;
  readHold_ = shared_from_this();
  drive();
}

void WebSocketConnection::onDiscarded(bool ended, std::size_t size) {
  socketRead_ = SocketRead::none;
  if (!open_) return;
  discarded_ += size;
  if (ended || discarded_ >= kMaxDiscarded) {
    closeSocket();
  } else {
    discardMore();
  }
}

void WebSocketConnection::closeSocket() noexcept {
  if (!open_) return;
  open_ = false;
  ::shutdown(socket_, SHUT_RDWR);
  loop_.unwatch(socket_, *this);
  ::close(socket_);
  socket_ = -1;
  ++timerGeneration_;
  try {
    timer_.cancel();
    roomTimer_.cancel();
  } catch (...) {
    // The generation above already disarms it; a room wait finds the connection closed.
  }
  arrivalHeld_.clear();
  arrivalBytes_ = 0;
  timerExpiry_ = Clock::time_point::max();
  openToken_.reset();
  try {
    // Pending operations complete with operation_aborted, later, on the loop.
    if (socketRead_ != SocketRead::none && readHold_) {
      loop_.post([self = std::move(readHold_), discard = socketRead_ == SocketRead::discard] {
        self->guarded([&] {
          if (discard) {
            self->onDiscarded(true, 0);
          } else {
            self->onSocketRead(true, 0, false);
          }
        });
      });
    }
    if (writeWaiting_) finishWrite(asio::error::operation_aborted);
    if (!writing_) writeNext();
    endPendingRead();
  } catch (...) {
    // Out of memory telling them: the callbacks are dropped with the connection.
    writes_.clear();
    pendingRead_ = nullptr;
  }
}

bool WebSocketConnection::insideMessage() const {
  return sequencer_.messageOpen() || inFrame_ || begin_ != end_;
}

WebSocketConnection::Clock::time_point WebSocketConnection::nextDeadline() const {
  Clock::time_point next = Clock::time_point::max();
  if (!open_) return next;
  if (writing_) next = std::min(next, writeStarted_ + sendTimeout_);
  if (lingering_) {
    next = std::min(next, lingerStarted_ + lingerTimeout_);
  } else if (socketRead_ == SocketRead::frames && !closeQueued_) {
    if (insideMessage()) {
      next = std::min(next, waitingSince_ + messageStallTimeout_);
    } else if (pingSent_) {
      next = std::min(next, pingSentAt_ + pingTimeout_);
    } else {
      next = std::min(next, waitingSince_ + pingInterval_);
    }
  }
  return next;
}

void WebSocketConnection::armTimer() {
  const Clock::time_point deadline = nextDeadline();
  // A wait that ends earlier stays: it looks again when it fires.
  if (deadline == Clock::time_point::max() || timerExpiry_ <= deadline) return;
  timerExpiry_ = deadline;
  const std::uint64_t generation = ++timerGeneration_;
  timer_.wait(deadline, [weak = weak_from_this(), generation](bool expired) {
    if (!expired) return;
    auto self = weak.lock();
    if (!self || self->timerGeneration_ != generation) return;
    self->guarded([&] { self->onTimer(); });
  });
}

void WebSocketConnection::onTimer() {
  timerExpiry_ = Clock::time_point::max();
  if (!open_) return;
  const Clock::time_point now = Clock::now();
  if (writing_ && now >= writeStarted_ + sendTimeout_) {
    // The client does not read what it is sent.
    closeSocket();
    return;
  }
  if (lingering_) {
    if (now >= lingerStarted_ + lingerTimeout_) {
      closeSocket();
      return;
    }
  } else if (socketRead_ == SocketRead::frames && !closeQueued_) {
    if (insideMessage()) {
      if (now >= waitingSince_ + messageStallTimeout_) {
        closeWith(CloseStatus::policyViolation);
        return;
      }
    } else if (pingSent_) {
      if (now >= pingSentAt_ + pingTimeout_) {
        closeWith(CloseStatus::goingAway);
        return;
      }
    } else if (now >= waitingSince_ + pingInterval_) {
      pingSent_ = true;
      pingSentAt_ = now;
      enqueue(FrameKind::ping, true, {}, {});
    }
  }
  armTimer();
}

void WebSocketConnection::fail(CloseStatus status, const char* what) noexcept {
  processing_ = false;
  if (!finishedWrites_.empty()) {
    // A frame callback failed after its reply went out: the reply's completion still runs.
    try {
      loop_.post([self = shared_from_this(),
                  done = std::make_unique<std::vector<WriteCallback>>(std::move(finishedWrites_))] {
        self->guarded([&] {
          for (WriteCallback& completion : *done) {
            if (completion) completion(true);
          }
        });
      });
    } catch (...) {
      // Out of memory: the completions are dropped with the connection.
    }
    finishedWrites_.clear();
  }
  try {
    if (report_) report_(std::string("print session: ") + what);
  } catch (...) {
    // Reporting is best effort.
  }
  try {
    closeWith(status);
  } catch (...) {
    closeSocket();
  }
}

}  // namespace printagent
