// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>

namespace printagent {

/// The queue of the thread that owns the user interface and printing.
class MainQueue {
 public:
  virtual ~MainQueue() = default;

  /// Returns at once; the work runs later on the main thread, one item at a time, in
  /// submission order. Callable from any thread.
  virtual void post(std::function<void()> work) = 0;
};

}  // namespace printagent
