// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace printagent {

/// A counter with enter and leave on which a holder can wait until it is back at zero.
class CompletionGroup {
 public:
  void enter();
  void leave();
  /// Blocks until the count is zero.
  void wait();
  /// Waits at most `timeout`; true when the count reached zero.
  bool waitFor(std::chrono::milliseconds timeout);
  int count() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable zero_;
  int count_ = 0;
};

}  // namespace printagent
