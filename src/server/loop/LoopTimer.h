// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/SmallFunction.h"
#include "server/loop/EventLoop.h"

namespace printagent {

/// One deadline on an EventLoop with at most one callback waiting for it. Used on the loop's
/// thread only.
class LoopTimer {
 public:
  /// `expired`: true when the deadline came, false when the wait was cancelled or replaced.
  using Callback = SmallFunction<void(bool expired)>;

  explicit LoopTimer(EventLoop& loop) : loop_(&loop) {}
  /// A waiting callback is dropped uncalled.
  ~LoopTimer();
  LoopTimer(const LoopTimer&) = delete;
  LoopTimer& operator=(const LoopTimer&) = delete;

  /// Calls `callback(true)` on the loop once `deadline` has passed (time_point::max():
  /// never). A callback still waiting is cancelled first.
  void wait(EventLoop::Clock::time_point deadline, Callback callback);
  /// A waiting callback runs later, on the loop, with false (never inside this call).
  void cancel();

 private:
  friend class EventLoop;

  EventLoop* loop_;
  bool armed_ = false;
  EventLoop::TimerQueue::iterator entry_;
  Callback callback_;
};

}  // namespace printagent
