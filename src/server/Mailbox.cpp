// SPDX-License-Identifier: Apache-2.0
#include "server/Mailbox.h"

#include <utility>

namespace printagent {

bool Mailbox::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (loop_) {
      try {
        loop_->post(std::move(work));
        return true;
      } catch (...) {
        // Out of memory: the work is dropped like after a detach.
      }
    }
  }
  return false;  // `work` (still owned here when not posted) goes after the lock
}

void Mailbox::detach() {
  std::lock_guard lock(mutex_);
  loop_ = nullptr;
}

}  // namespace printagent
