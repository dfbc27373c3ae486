// SPDX-License-Identifier: Apache-2.0
#pragma once

// A standard header before any Asio header: Asio picks its allocator from the library's
// configuration macros, and every translation unit must pick the same one.
#include <cstddef>

#include <asio/steady_timer.hpp>
#include <memory>
#include <optional>
#include <string>

#include "server/ServerEnvironment.h"
#include "server/endpoints/PDFPrinterJob.h"
#include "server/endpoints/WebSocketSession.h"
#include "server/websocket/WebSocketConnection.h"

namespace printagent {

/// The print session of one WebSocket connection: assembles each message, decodes it as a
/// print job, hands a matched job to printing and answers; one message at a time, the
/// next read only after the answer has been written. A matched job is handed over once the
/// print budget grants it a place: while the budget is full the session waits, reading
/// nothing (TCP holds the client back), and goes on in turn once earlier jobs have finished.
/// When the server stops, the messages already received are answered (a waiting job then goes
/// ahead of the budget) and the connection closes with 1001. Runs on the connection's worker
/// thread.
class WebSocketPrinterHandler : public WebSocketSession {
 public:
  /// `budget`: the bound shared by every session; `sessions`: where the server's stop finds
  /// this session (may be null).
  WebSocketPrinterHandler(std::shared_ptr<const ServerEnvironment> environment,
                          std::shared_ptr<PrintBudget> budget,
                          std::shared_ptr<SessionRegistry> sessions);

 private:
  struct JobReservation;
  // A matched job: its work, and the place in the budget that the work holds.
  struct PreparedJob {
    PrintHandoff::PrintWork work;
    std::shared_ptr<JobReservation> reservation;
    std::size_t bytes = 0;
  };

  void handleFrame(std::optional<WebSocketConnection::Frame> frame) override;
  void awaitReservation(PreparedJob job);
  void handOver(PreparedJob job, PrintBudget::Reservation reservation);
  void reply(std::int64_t status, std::string_view message);
};

}  // namespace printagent
