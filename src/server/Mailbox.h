// SPDX-License-Identifier: Apache-2.0
#pragma once

// A standard header before any Asio header: Asio picks its allocator from the library's
// configuration macros, and every translation unit must pick the same one.
#include <cstddef>

#include <asio/any_io_executor.hpp>
#include <functional>
#include <mutex>
#include <optional>

namespace printagent {

/// The way into a session's executor for threads that are not the server's (the job tracker,
/// the print budget): work posted while attached runs on the executor; once detached, posting
/// does nothing. The session detaches it when it ends, and the server detaches every mailbox of
/// a run before that run's executors go away, so whatever holds a mailbox holds nothing that
/// can dangle. Thread-safe.
class Mailbox {
 public:
  explicit Mailbox(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  ~Mailbox() { detach(); }
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  /// Posts `work` to the executor; false (and `work` dropped on this thread) once detached or
  /// when there is no memory to post it.
  bool post(std::function<void()> work);

  /// No work is posted after this returns (a post under way finishes first). Idempotent.
  void detach();

 private:
  std::mutex mutex_;
  std::optional<asio::any_io_executor> executor_;  // empty once detached
};

}  // namespace printagent
