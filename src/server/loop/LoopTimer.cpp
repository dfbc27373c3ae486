// SPDX-License-Identifier: Apache-2.0
#include "server/loop/LoopTimer.h"

#include <utility>

namespace printagent {

LoopTimer::~LoopTimer() {
  if (armed_) loop_->timers_.erase(entry_);
}

void LoopTimer::wait(EventLoop::Clock::time_point deadline, Callback callback) {
  cancel();
  entry_ = loop_->timers_.emplace(deadline, this);
  armed_ = true;
  callback_ = std::move(callback);
}

void LoopTimer::cancel() {
  if (!armed_) return;
  loop_->timers_.erase(entry_);
  armed_ = false;
  // Never called from here: the caller may be inside what the callback would touch.
  loop_->post([callback = std::move(callback_)] { callback(false); });
  callback_ = nullptr;
}

}  // namespace printagent
