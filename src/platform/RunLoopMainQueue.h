// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/MainQueue.h"

namespace printagent {

/// The main queue of the headless agent: run() drains the queue on the calling thread
/// (the main thread) until stop() is called.
class RunLoopMainQueue : public MainQueue {
 public:
  void post(std::function<void()> work) override;
  bool postWithoutWake(std::function<void()> work) override;
  void wake() override;

  /// Runs posted work in FIFO order until stop(); work posted before stop() and not yet
  /// started is dropped. Returns at once when stop() was already called.
  void run();

  /// Makes run() return after the item it is running. Callable from any thread.
  void stop();

  /// Runs the items queued at the moment of the call (and no later ones); for tests that
  /// drive the queue by hand. Returns the number run.
  std::size_t drain();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> items_;
  bool stopped_ = false;
  bool waiting_ = false;  // run() sleeps on wake_
};

}  // namespace printagent
