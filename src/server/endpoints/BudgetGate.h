// SPDX-License-Identifier: Apache-2.0
#pragma once

// A standard header before any Asio header: Asio picks its allocator from the library's
// configuration macros, and every translation unit must pick the same one.
#include <cstddef>

#include <functional>
#include <memory>

#include "server/endpoints/BudgetWait.h"
#include "server/endpoints/PrintBudget.h"
#include "server/websocket/WebSocketConnection.h"

namespace printagent {

/// Where a session's jobs wait for their place in the print budget, one at a time: a job goes
/// on at once when the budget has room, else once earlier jobs have finished (the session
/// reads nothing meanwhile). When the server stops, a waiting job goes ahead of the budget.
/// Used on the session's loop only.
class BudgetGate {
 public:
  /// Runs with the job's reservation (nullptr without a budget).
  using Proceed = std::function<void(PrintBudget::Reservation reservation)>;

  /// `budget` may be null: every job goes on at once.
  explicit BudgetGate(std::shared_ptr<PrintBudget> budget) : budget_(std::move(budget)) {}
  ~BudgetGate() { end(); }
  BudgetGate(const BudgetGate&) = delete;
  BudgetGate& operator=(const BudgetGate&) = delete;

  /// A job may go on now (room in the budget, no budget, or the server stops): true with its
  /// reservation. False: it has to wait, and wait() queues it.
  bool tryPass(std::size_t bytes, PrintBudget::Reservation& reservation);

  /// For a job tryPass() held back: runs `proceed` with its reservation once the budget has
  /// room (at once when room came meanwhile), later on the connection's loop (inside
  /// connection.guarded). While it waits the gate holds the connection and keeps `owner`
  /// (the session, which owns the gate) alive. A late grant comes through `mailbox`, the
  /// session's.
  void wait(std::size_t bytes, const std::shared_ptr<WebSocketConnection>& connection,
            const std::shared_ptr<Mailbox>& mailbox, const std::shared_ptr<void>& owner,
            Proceed proceed);

  /// The server stops: a waiting job goes on at once, and later ones do not wait.
  void stop();

  /// Drops a waiting job, untold.
  void end();

 private:
  void granted(PrintBudget::Reservation reservation);

  std::shared_ptr<PrintBudget> budget_;
  bool stopping_ = false;
  // The waiting job.
  std::shared_ptr<BudgetWait> wait_;
  Proceed proceed_;
  std::size_t bytes_ = 0;
  std::shared_ptr<WebSocketConnection> connection_;
};

}  // namespace printagent
