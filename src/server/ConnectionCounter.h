// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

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

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> open_{0};
};

}  // namespace printagent
