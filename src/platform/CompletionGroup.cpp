// SPDX-License-Identifier: Apache-2.0
#include "platform/CompletionGroup.h"

namespace printagent {

// Keeps a count under a mutex, which enter() raises and leave() lowers; the leave() that brings it
// to zero wakes the threads blocked in wait() or waitFor().
void CompletionGroup::enter() {
  std::lock_guard lock(mutex_);
  ++count_;
}

void CompletionGroup::leave() {
  bool reachedZero = false;
  {
    std::lock_guard lock(mutex_);
    reachedZero = --count_ == 0;
  }
  if (reachedZero) zero_.notify_all();
}

void CompletionGroup::wait() {
  std::unique_lock lock(mutex_);
  // The condition is tested before sleeping, so a count already at zero returns at once.
  zero_.wait(lock, [this] { return count_ == 0; });
}

bool CompletionGroup::waitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return zero_.wait_for(lock, timeout, [this] { return count_ == 0; });
}

int CompletionGroup::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace printagent
