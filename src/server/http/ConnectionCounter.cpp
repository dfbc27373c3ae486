// SPDX-License-Identifier: Apache-2.0
#include "server/http/ConnectionCounter.h"

#include <utility>

namespace printagent {

// Limits open connections by handing out tokens whose deleter lowers the count, the last one
// firing a one-shot callback.
std::shared_ptr<void> ConnectionCounter::tryAcquire() {
  std::size_t current = open_.load(std::memory_order_relaxed);
  do {
    // Checked again after each failed exchange, which reloads current: two threads racing from 9
    // under a limit of 10 cannot both get in.
    if (current >= limit_) return nullptr;
  } while (!open_.compare_exchange_weak(current, current + 1, std::memory_order_relaxed));
  auto self = shared_from_this();
  ConnectionCounter* counter = self.get();
  return std::shared_ptr<void>(counter, [self = std::move(self)](void*) {
    if (self->open_.fetch_sub(1, std::memory_order_acq_rel) == 1) self->notifyIfEmpty();
  });
}

void ConnectionCounter::whenEmpty(std::function<void()> empty) {
  {
    std::lock_guard lock(mutex_);
    empty_ = std::move(empty);
  }
  notifyIfEmpty();
}

void ConnectionCounter::notifyIfEmpty() {
  std::function<void()> empty;
  {
    std::lock_guard lock(mutex_);
    if (!empty_ || open_.load(std::memory_order_acquire) != 0) return;
    // Taken out under the lock so it runs once, called outside it so it may call whenEmpty().
    empty.swap(empty_);
  }
  empty();
}

}  // namespace printagent
