// SPDX-License-Identifier: Apache-2.0
#pragma once

// A standard header before any Asio header: Asio picks its allocator from the library's
// configuration macros, and every translation unit must pick the same one.
#include <cstddef>

#include <memory>
#include <optional>

#include "server/Mailbox.h"
#include "server/ServerEnvironment.h"
#include "server/SessionRegistry.h"
#include "server/endpoints/BudgetGate.h"
#include "server/http/HttpRequest.h"
#include "server/websocket/MessageBuffer.h"
#include "server/websocket/WebSocketConnection.h"

namespace printagent {

/// What the sessions of the WebSocket endpoints share: the mailbox through which other threads
/// (the job tracker, the budget) reach the session, the registration through which the
/// server's stop finds it, the gate where its jobs wait for the print budget, and the reading
/// of one message at a time into buffer_. Runs on the connection's worker thread.
///
/// The connection's pending operations hold the session (its callbacks do), and the session
/// knows its connection only weakly; while a job waits for the budget the gate holds both.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
 public:
  virtual ~WebSocketSession();
  WebSocketSession(const WebSocketSession&) = delete;
  WebSocketSession& operator=(const WebSocketSession&) = delete;

  /// Opens the mailbox, registers for the server's stop, runs begin() and starts reading;
  /// called once, after the 101 answer has been sent.
  void startSession(std::shared_ptr<const HttpRequest> request,
                    std::shared_ptr<WebSocketConnection> connection);

 protected:
  /// `budget`: the bound shared by every session; `sessions`: where the server's stop finds
  /// this session (may be null).
  WebSocketSession(std::shared_ptr<const ServerEnvironment> environment,
                   std::shared_ptr<PrintBudget> budget, std::shared_ptr<SessionRegistry> sessions);

  /// What the session does first, before its first read (inside the connection's guard).
  virtual void begin() {}
  /// The next data frame, its payload appended to buffer_; nothing when the connection's
  /// session is over.
  virtual void handleFrame(std::optional<WebSocketConnection::Frame> frame) = 0;
  /// The server stops: what the session lets go of first (inside the connection's guard);
  /// then the connection answers what it has received and closes, and a waiting job goes on.
  virtual void stopping() {}

  /// Reads the next frame into buffer_.
  void readNext();

  template <typename Session>
  std::shared_ptr<Session> selfAs() {
    return std::static_pointer_cast<Session>(shared_from_this());
  }

  std::shared_ptr<const ServerEnvironment> environment_;
  BudgetGate gate_;  // where jobs wait for their place in the print budget
  std::shared_ptr<Mailbox> mailbox_;
  MessageBuffer buffer_;
  std::shared_ptr<const HttpRequest> request_;
  std::weak_ptr<WebSocketConnection> connection_;

 private:
  void stopSession();

  std::shared_ptr<SessionRegistry> sessions_;
  std::shared_ptr<void> registration_;
};

}  // namespace printagent
