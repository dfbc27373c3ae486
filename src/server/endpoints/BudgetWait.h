// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "server/Mailbox.h"
#include "server/endpoints/PrintBudget.h"
#include "server/loop/LoopTimer.h"
#include "server/websocket/WebSocketConnection.h"

namespace printagent {

/// A session's wait for its place in the print budget. The reservation is posted through the
/// session's mailbox while the session still waits, never after; meanwhile a pending wait on
/// the session's loop keeps `owner` (the session) alive, and no longer than the loop itself.
class BudgetWait : public std::enable_shared_from_this<BudgetWait> {
 public:
  /// `granted` runs on `loop` (the loop `mailbox` posts to) with the reservation, unless end()
  /// came first or the mailbox was detached.
  BudgetWait(std::shared_ptr<Mailbox> mailbox, EventLoop& loop,
             std::function<void(PrintBudget::Reservation)> granted, std::shared_ptr<void> owner);
  ~BudgetWait();
  BudgetWait(const BudgetWait&) = delete;
  BudgetWait& operator=(const BudgetWait&) = delete;

  /// Reserves `bytes` of `budget`: the reservation when granted at once, else nullptr and
  /// `granted` runs later. On the session's loop.
  PrintBudget::Reservation reserve(PrintBudget& budget, std::size_t bytes);

  /// The session no longer waits: a reservation that comes later goes back, and the session
  /// is let go. On the session's loop; idempotent.
  void end();

 private:
  void resume(PrintBudget::Reservation reservation);

  std::mutex mutex_;  // guards live_, and the posting
  bool live_ = true;
  const std::shared_ptr<Mailbox> mailbox_;
  std::function<void(PrintBudget::Reservation)> granted_;
  LoopTimer keepAlive_;
  std::shared_ptr<void> owner_;
};

}  // namespace printagent
