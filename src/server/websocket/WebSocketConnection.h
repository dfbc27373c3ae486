// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SmallFunction.h"
#include "server/ServerOptions.h"
#include "server/endpoints/PrintBudget.h"
#include "server/loop/EventLoop.h"
#include "server/loop/LoopTimer.h"
#include "server/websocket/FrameSequencer.h"
#include "server/websocket/MessageBuffer.h"
#include "server/websocket/Utf8Validator.h"
#include "server/websocket/WebSocketFrame.h"

namespace printagent {

/// One upgraded connection: reads client frames (RFC 6455) and writes server frames.
/// All operations run on the connection's event loop (its worker thread). At most one read is
/// pending, issued by the caller from the completion of the one before; writes queue up.
/// The socket is read only when the loop has told it has bytes (or an end) that were not read
/// yet, and written at once while it takes bytes; every callback runs later, never inside the
/// call that asked for it, except the completion of a reply sent at once from a frame
/// callback, which runs as soon as that callback returns. A pending socket read, write or wait
/// holds the connection.
///
/// Fails the connection on what breaks the protocol, each frame judged as soon as the bytes
/// that show the fault are here: an unmasked frame, a reserved opcode or bit, a malformed
/// control frame, a frame out of order (FrameSequencer) or a bad close frame with 1002; a text
/// message or close reason that is not UTF-8 with 1007, at its first invalid byte. A close
/// frame from the client is answered with its own status code (1000 when it has none).
/// Bounds what the client can cost: a message larger than the limit ends the connection with
/// 1009; an unfinished message on which nothing arrives for options.messageStallTimeout with
/// 1008. While the connection waits for the client outside a message it pings after
/// options.pingInterval of silence and closes (1001) when nothing answers within
/// options.pingTimeout. A write that does not finish within options.sendTimeout ends the
/// connection. Every close frame it sends carries a status code; after it, the connection
/// reads input away until the client closes, for at most options.lingerTimeout, so the client
/// reads the close frame instead of a reset. Its timers exist only while it is open.
class WebSocketConnection : public std::enable_shared_from_this<WebSocketConnection>,
                            private EventLoop::Watcher {
 public:
  using FrameKind = ::printagent::FrameKind;
  struct Frame {
    FrameKind kind;
    bool final;
  };
  /// Called with the kind and final flag of the next data frame, whose payload has been
  /// appended to the message given to readFrame; or with nothing when the session is over
  /// (close frame, protocol error, message too large, peer gone, read failed, time-out).
  using ReadCallback = SmallFunction<void(std::optional<Frame> frame)>;
  /// Called once the frame is written (true) or the write failed (false).
  using WriteCallback = SmallFunction<void(bool written)>;
  /// Gets the description of an unexpected failure inside the connection's handlers.
  using ErrorReport = std::function<void(const std::string& error)>;

  /// Takes `socket` (a connected TCP socket, closed with the connection, also when this
  /// throws) onto `loop`; call on the loop's thread. `received`: bytes that arrived behind the
  /// upgrade request. `spareCapacity`: bytes of capacity kept free behind the message's
  /// payloads. `report` may be empty. Throws std::system_error when the loop cannot watch it.
  WebSocketConnection(EventLoop& loop, int socket, std::string_view received,
                      const ServerOptions& options, std::size_t spareCapacity,
                      ErrorReport report = {});
  ~WebSocketConnection();
  WebSocketConnection(const WebSocketConnection&) = delete;
  WebSocketConnection& operator=(const WebSocketConnection&) = delete;

  /// Reads the next data frame, answering pings and dropping pongs on the way, and appends its
  /// unmasked payload to `message`, which must stay alive and untouched until the callback.
  void readFrame(MessageBuffer& message, ReadCallback callback);

  /// Sends `text` as one text frame (a continuation frame while a message sent earlier
  /// with final clear is unfinished).
  void sendText(std::string text, bool final, WriteCallback completion);
  /// The same for a text that is copied only when it cannot go out at once.
  void sendText(std::string_view text, bool final, WriteCallback completion);

  /// Sends a close frame with 1000 (normal closure) and closes the connection, if still open.
  void close();
  /// Sends a close frame with `status` and closes the connection, if still open.
  void close(CloseStatus status);

  /// The server stops: frames already received are still delivered, and once they are used
  /// up (at once when the connection is waiting for the client) it closes with 1001.
  void finishReceived();

  /// Runs `body` as a handler of this connection: an exception out of it is reported and
  /// ends this connection alone (close status 1009 for an allocation failure, else 1011).
  template <typename Body>
  void guarded(Body&& body) noexcept;

  bool isOpen() const { return open_; }

  EventLoop& loop() { return loop_; }

  /// Keeps `token` until the TCP connection is closed (the connection's place in the server's
  /// count of open connections).
  void holdWhileOpen(std::shared_ptr<void> token) { openToken_ = std::move(token); }

  /// The bytes of large messages while they arrive, shared by every connection of the server:
  /// a message of kArrivalThreshold bytes or more reserves its size there as each of its frames
  /// starts, and holds it until the next message is read. While the budget has no room the
  /// connection reads nothing (the client is held back by TCP) and looks again every
  /// kArrivalRetry. Null (the default): no bound but the message limit.
  void setArrivalBudget(std::shared_ptr<PrintBudget> budget) { arrivalBudget_ = std::move(budget); }
  static constexpr std::size_t kArrivalThreshold = 1024 * 1024;
  static constexpr std::chrono::milliseconds kArrivalRetry{20};

 private:
  using Clock = EventLoop::Clock;
  enum class Step {
    needBytes,
    frameReady,
    pingReady,
    closeReceived,
    badFrame,     // unmasked, reserved opcode or bit, bad control frame, out of order: 1002
    invalidText,  // 1007
    tooLarge,     // 1009
    noRoom,       // the arrival budget cannot take the frame's payload yet
  };
  enum class SocketRead { none, frames, discard };
  struct Outgoing {
    FrameKind kind;
    bool final;
    std::string payload;
    WriteCallback completion;
    std::size_t sent;  // bytes of the frame (header and payload) already written
  };

  void onReady(std::uint32_t events) override;
  void onLoopEnd() noexcept override;
  Step advance();
  void process();
  void readSocket();
  void drive();
  void performRead();
  /// `ended`: the read failed, was cancelled, or found the end of the client's input.
  void onSocketRead(bool ended, std::size_t size, bool direct);
  void onDiscarded(bool ended, std::size_t size);
  void endPendingRead();
  std::size_t bytesAvailable() const;
  template <typename Text>
  void sendTextFrame(Text&& text, bool final, WriteCallback completion);
  bool sendAtOnce(FrameKind kind, bool final, std::string_view payload, WriteCallback& completion);
  void enqueue(FrameKind kind, bool final, std::string payload, WriteCallback completion);
  /// Starts the front write; `atOnce`: inside a frame callback it may go out at once.
  void writeNext(bool atOnce = true);
  bool writeAtOnce(std::size_t headerSize);
  void continueWrite();
  void finishWrite(const std::error_code& error);
  void runFinishedWrites();
  void onWritten(const std::error_code& error, std::size_t size);
  void closeWith(CloseStatus status);
  void startLinger();
  void discardMore();
  void closeSocket() noexcept;
  bool insideMessage() const;
  Clock::time_point nextDeadline() const;
  void armTimer();
  void onTimer();
  void fail(CloseStatus status, const char* what) noexcept;
  bool reserveArrival(const FrameHeader& header);
  void waitForRoom();

  EventLoop& loop_;
  int socket_;  // -1 once closed
  const std::size_t maxMessageSize_;
  const std::size_t spareCapacity_;
  const std::chrono::milliseconds messageStallTimeout_;
  const std::chrono::milliseconds pingInterval_;
  const std::chrono::milliseconds pingTimeout_;
  const std::chrono::milliseconds sendTimeout_;
  const std::chrono::milliseconds lingerTimeout_;
  ErrorReport report_;
  std::shared_ptr<void> openToken_;

  bool open_ = true;          // the socket is open
  bool closeQueued_ = false;  // a close frame is on its way: no frame is delivered any more
  bool lingering_ = false;    // the close frame is out: input is read away
  bool peerDone_ = false;     // the client ended its sending side
  bool finishing_ = false;    // the server stops: only input that is already here is read
  bool readEnded_ = false;    // a write failed: only frames already buffered are delivered
  bool processing_ = false;
  bool continuationPending_ = false;
  SocketRead socketRead_ = SocketRead::none;
  bool directRead_ = false;  // the pending read goes straight into the message's payload
  bool readable_ = false;    // the socket may have bytes (or an end) that were not read yet
  bool writable_ = true;     // the socket may take bytes
  bool inputEnded_ = false;  // the client's input ends (or failed) behind what is there
  bool driving_ = false;     // drive() runs: it takes over reads that become due
  std::shared_ptr<WebSocketConnection> readHold_;  // while a socket read is pending
  std::size_t discarded_ = 0;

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
  FrameSequencer sequencer_;
  bool checkingText_ = false;  // the frame is part of a text message: its payload is checked
  Utf8Validator text_;         // the text message so far
  FrameHeader frame_;
  std::uint64_t remaining_ = 0;
  std::uint64_t unmasked_ = 0;  // payload bytes of this frame taken so far (the mask phase)
  MessageBuffer* destination_ = nullptr;
  std::size_t filled_ = 0;  // bytes of *destination_ that hold payload
  MessageBuffer control_;   // payload of the current control frame

  // Writes: the front one is in progress while writing_; it waits for the socket to take more
  // while writeWaiting_, and its completion is queued on the loop after that.
  std::deque<Outgoing> writes_;
  bool writing_ = false;
  bool writeWaiting_ = false;
  std::size_t writeHeaderSize_ = 0;
  std::shared_ptr<WebSocketConnection> writeHold_;  // while writing_
  // Completions of writes that went out whole inside a frame callback, run once it returns.
  std::vector<WriteCallback> finishedWrites_;
  std::array<std::uint8_t, kMaxServerFrameHeaderSize> writeHeader_{};

  // Deadlines, all on one timer that is set for the earliest.
  LoopTimer timer_;
  // The arrival budget and this message's share of it.
  std::shared_ptr<PrintBudget> arrivalBudget_;
  std::vector<PrintBudget::Reservation> arrivalHeld_;
  std::size_t arrivalBytes_ = 0;
  LoopTimer roomTimer_;
  bool waitingForRoom_ = false;
  Clock::time_point timerExpiry_ = Clock::time_point::max();
  std::uint64_t timerGeneration_ = 0;
  Clock::time_point waitingSince_;  // the socket read for frames began (or bytes last came)
  Clock::time_point writeStarted_;
  Clock::time_point lingerStarted_;
  Clock::time_point pingSentAt_;
  bool pingSent_ = false;
};

template <typename Body>
void WebSocketConnection::guarded(Body&& body) noexcept {
  try {
    body();
  } catch (const std::bad_alloc&) {
    fail(CloseStatus::messageTooBig, "out of memory");
  } catch (const std::exception& error) {
    fail(CloseStatus::internalError, error.what());
  } catch (...) {
    fail(CloseStatus::internalError, "unknown exception");
  }
}

}  // namespace printagent
