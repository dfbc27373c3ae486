// SPDX-License-Identifier: Apache-2.0
#include "server/endpoints/BudgetGate.h"

#include <utility>

namespace printagent {

void BudgetGate::wait(std::size_t bytes, const std::shared_ptr<WebSocketConnection>& connection,
                      const std::shared_ptr<Mailbox>& mailbox, const std::shared_ptr<void>& owner,
                      Proceed proceed) {
  // The owner (and so this gate) is looked up before a late grant is used.
  auto wait = std::make_shared<BudgetWait>(
      mailbox, connection->loop(),
      [this, weakOwner = std::weak_ptr<void>(owner)](PrintBudget::Reservation reservation) {
        if (auto alive = weakOwner.lock()) granted(std::move(reservation));
      },
      owner);
  PrintBudget::Reservation reservation = wait->reserve(*budget_, bytes);
  if (reservation) {
    proceed(std::move(reservation));
    return;
  }
  // The budget is full: the job waits for its turn.
  wait_ = std::move(wait);
  proceed_ = std::move(proceed);
  bytes_ = bytes;
  connection_ = connection;
}

bool BudgetGate::tryPass(std::size_t bytes, PrintBudget::Reservation& reservation) {
  if (!budget_ || stopping_) {
    // The server stops and this job came whole before: it goes on without waiting.
    reservation = budget_ ? budget_->force(bytes) : nullptr;
    return true;
  }
  reservation = budget_->tryReserve(bytes);
  return reservation != nullptr;
}

void BudgetGate::granted(PrintBudget::Reservation reservation) {
  if (!wait_) return;  // went ahead when the server stopped; the reservation goes back
  const std::shared_ptr<WebSocketConnection> connection = connection_;
  connection->guarded([&] {
    Proceed proceed = std::move(proceed_);
    end();
    proceed(std::move(reservation));
  });
}

void BudgetGate::stop() {
  stopping_ = true;
  if (!wait_) return;
  Proceed proceed = std::move(proceed_);
  const std::size_t bytes = bytes_;
  end();
  proceed(budget_->force(bytes));
}

void BudgetGate::end() {
  if (wait_) wait_->end();
  wait_.reset();
  proceed_ = nullptr;
  connection_.reset();
}

}  // namespace printagent
