// SPDX-License-Identifier: Apache-2.0
#include "server/Mailbox.h"

#include <asio/post.hpp>
#include <utility>

namespace printagent {

bool Mailbox::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (executor_) {
      try {
        asio::post(*executor_, std::move(work));
        return true;
      } catch (...) {
        // Out of memory: the work is dropped like after a detach.
      }
    }
  }
  return false;  // `work` (still owned here when not posted) goes after the lock
}

void Mailbox::detach() {
  std::optional<asio::any_io_executor> executor;
  std::lock_guard lock(mutex_);
  executor.swap(executor_);
  // `executor` is released before the run's contexts go: nothing of it is touched later.
}

}  // namespace printagent
