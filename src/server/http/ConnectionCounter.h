// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace printagent {

/// Counts the open connections of one server run against a limit. Thread-safe.
class ConnectionCounter : public std::enable_shared_from_this<ConnectionCounter> {
 public:
  explicit ConnectionCounter(std::size_t limit) : limit_(limit) {}

  /// Takes one place: a token that gives it back when the last copy is dropped; nothing when
  /// every place is taken. The token keeps the counter alive.
  std::shared_ptr<void> tryAcquire();

  /// Connections holding a place now.
  std::size_t openConnections() const { return open_.load(std::memory_order_relaxed); }

  /// Calls `empty` once no place is held: at once when none is, else on the thread that gives
  /// the last one back. Replaces an earlier callback that has not run; an empty one cancels.
  void whenEmpty(std::function<void()> empty);

 private:
  void notifyIfEmpty();

  const std::size_t limit_;
  std::atomic<std::size_t> open_{0};
  std::mutex mutex_;  // guards empty_
  std::function<void()> empty_;
};

}  // namespace printagent
