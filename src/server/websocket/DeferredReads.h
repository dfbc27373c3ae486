// SPDX-License-Identifier: Apache-2.0
#pragma once

// A standard header before any Asio header: Asio picks its allocator from the library's
// configuration macros, and every translation unit must pick the same one.
#include <cstddef>

#include <asio/any_io_executor.hpp>
#include <asio/execution_context.hpp>
#include <cstdint>
#include <memory>
#include <vector>

namespace printagent {

class WebSocketConnection;

/// Socket reads that a busy worker thread starts late. A connection that has answered a
/// message and waits for the client's next one would find nothing if it read at once: Asio
/// tries every read before waiting for readiness, so that costs a recv that fails with EAGAIN
/// and then a readiness wait. While the thread serves other connections too, such a read is
/// started once the handlers queued now have run, by when the client has often sent its next
/// message, and the read takes it without a wait. A thread that serves one connection reads
/// at once, as before (nothing else would run in between).
///
/// One per io_context (an Asio service); used only from the thread that runs that context.
class DeferredReads : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit DeferredReads(asio::execution_context& context);

  /// Stamp taken as a connection starts a socket read; `othersReadSince` compares against it.
  std::uint64_t stamp() const { return completedReads_; }
  /// A socket read that brought bytes has completed on this thread.
  void countRead() { ++completedReads_; }
  /// Whether reads of other connections completed since `stamp` (the one of the caller's own
  /// completed read aside): the thread is busy with more than this connection.
  bool othersReadSince(std::uint64_t stamp) const { return completedReads_ - stamp > 1; }

  /// Starts `connection`'s read (WebSocketConnection::startDeferredRead) after the handlers
  /// that are queued on `executor` now.
  void defer(std::shared_ptr<WebSocketConnection> connection,
             const asio::any_io_executor& executor);

 private:
  void shutdown() override;
  void flush();

  std::uint64_t completedReads_ = 0;
  std::vector<std::shared_ptr<WebSocketConnection>> waiting_;
  std::vector<std::shared_ptr<WebSocketConnection>> starting_;
  bool flushPosted_ = false;
};

}  // namespace printagent
