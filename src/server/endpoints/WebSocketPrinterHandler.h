// SPDX-License-Identifier: Apache-2.0
#pragma once

// A standard header before any Asio header: Asio picks its allocator from the library's
// configuration macros, and every translation unit must pick the same one.
#include <cstddef>

#include <asio/steady_timer.hpp>
#include <memory>
#include <optional>
#include <string>

#include "server/Mailbox.h"
#include "server/ServerEnvironment.h"
#include "server/SessionRegistry.h"
#include "server/endpoints/BudgetGate.h"
#include "server/endpoints/PDFPrinterJob.h"
#include "server/http/HttpRequest.h"
#include "server/websocket/MessageBuffer.h"
#include "server/websocket/WebSocketConnection.h"

namespace printagent {

/// The print session of one WebSocket connection: assembles each message, decodes it as a
/// print job, hands a matched job to the main queue and answers; one message at a time, the
/// next read only after the answer has been written. A matched job is handed over once the
/// print budget grants it a place: while the budget is full the session waits, reading
/// nothing (TCP holds the client back), and goes on in turn once earlier jobs have finished.
/// When the server stops, the messages already received are answered (a waiting job then goes
/// ahead of the budget) and the connection closes with 1001. Runs on the connection's worker
/// thread.
class WebSocketPrinterHandler : public std::enable_shared_from_this<WebSocketPrinterHandler> {
 public:
  /// `budget`: the bound shared by every session; `sessions`: where the server's stop finds
  /// this session (may be null).
  WebSocketPrinterHandler(std::shared_ptr<const ServerEnvironment> environment,
                          std::shared_ptr<PrintBudget> budget,
                          std::shared_ptr<SessionRegistry> sessions);
  ~WebSocketPrinterHandler();
  WebSocketPrinterHandler(const WebSocketPrinterHandler&) = delete;
  WebSocketPrinterHandler& operator=(const WebSocketPrinterHandler&) = delete;

  /// Starts reading; called once, after the 101 answer has been sent.
  void startSession(std::shared_ptr<const HttpRequest> request,
                    std::shared_ptr<WebSocketConnection> connection);

 private:
  struct JobReservation;
  // A matched job: its work, and the place in the budget that the work holds.
  struct PreparedJob {
    PrintHandoff::PrintWork work;
    std::shared_ptr<JobReservation> reservation;
    std::size_t bytes = 0;
  };

  void readNext();
  void handleFrame(std::optional<WebSocketConnection::Frame> frame);
  void awaitReservation(PreparedJob job);
  void handOver(PreparedJob job, PrintBudget::Reservation reservation);
  void reply(std::int64_t status, std::string_view message);
  void stopSession();

  std::shared_ptr<const ServerEnvironment> environment_;
  BudgetGate gate_;  // where jobs wait for their place in the print budget
  std::shared_ptr<SessionRegistry> sessions_;
  std::shared_ptr<void> registration_;
  // How the job tracker and the budget reach this session from their threads.
  std::shared_ptr<Mailbox> mailbox_;
  MessageBuffer buffer_;
  std::shared_ptr<const HttpRequest> request_;
  // The connection's pending operations hold it, and it holds this session's callbacks; while a
  // job waits for the budget (nothing of the connection is pending) the gate holds it.
  std::weak_ptr<WebSocketConnection> connection_;
};

}  // namespace printagent
