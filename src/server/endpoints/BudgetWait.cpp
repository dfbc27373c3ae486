// SPDX-License-Identifier: Apache-2.0
#include "server/endpoints/BudgetWait.h"

#include <utility>

namespace printagent {

BudgetWait::BudgetWait(std::shared_ptr<Mailbox> mailbox, EventLoop& loop,
                       std::function<void(PrintBudget::Reservation)> granted,
                       std::shared_ptr<void> owner)
    : mailbox_(std::move(mailbox)),
      granted_(std::move(granted)),
      keepAlive_(loop),
      owner_(std::move(owner)) {}

BudgetWait::~BudgetWait() = default;

PrintBudget::Reservation BudgetWait::reserve(PrintBudget& budget, std::size_t bytes) {
  PrintBudget::Reservation reservation =
      budget.reserve(bytes, weak_from_this(), [weak = weak_from_this()](auto granted) {
        if (auto wait = weak.lock()) wait->resume(std::move(granted));
      });
  if (reservation) {
    end();
    return reservation;
  }
  // The pending wait holds the owner until end() cancels it.
  keepAlive_.wait(EventLoop::Clock::time_point::max(), [owner = owner_](bool) {});
  return nullptr;
}

void BudgetWait::resume(PrintBudget::Reservation reservation) {
  PrintBudget::Reservation unused;  // declared before the lock: given back after it
  std::lock_guard lock(mutex_);
  if (!live_) {
    unused = std::move(reservation);
    return;
  }
  // Not posted (detached, or no memory): the reservation goes back with the dropped work, and
  // the session ends by its deadlines.
  mailbox_->post([weak = weak_from_this(), reservation = std::move(reservation)] {
    auto self = weak.lock();
    if (!self) return;
    std::function<void(PrintBudget::Reservation)> granted;
    {
      std::lock_guard lock(self->mutex_);
      if (!self->live_) return;
      granted = self->granted_;
    }
    granted(reservation);
  });
}

void BudgetWait::end() {
  {
    std::lock_guard lock(mutex_);
    live_ = false;
  }
  owner_.reset();
  try {
    keepAlive_.cancel();  // the pending wait ends and lets go of the session
  } catch (...) {
    // Still pending: it ends with the loop.
  }
}

}  // namespace printagent
