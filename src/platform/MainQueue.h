// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <utility>

namespace printagent {

/// The queue of the thread that owns the user interface and printing.
class MainQueue {
 public:
  virtual ~MainQueue() = default;

  /// Returns at once; the work runs later on the main thread, one item at a time, in
  /// submission order. Callable from any thread.
  virtual void post(std::function<void()> work) = 0;

  /// Like post(), but a sleeping main thread is not woken yet: true when it sleeps, and then
  /// the caller owes one wake() for everything it queued so. Lets a thread that hands work
  /// over in bursts wake the main thread once per burst. Queues that cannot defer the wake-up
  /// post() and return false.
  virtual bool postWithoutWake(std::function<void()> work) {
    post(std::move(work));
    return false;
  }

  /// Wakes the main thread to run what postWithoutWake() queued. Callable from any thread.
  virtual void wake() {}
};

}  // namespace printagent
