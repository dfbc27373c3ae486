// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <mutex>

#include "server/loop/EventLoop.h"

namespace printagent {

/// The way into a session's event loop for threads that are not the server's (the job tracker,
/// the print budget): work posted while attached runs on the loop; once detached, posting
/// does nothing. The session detaches it when it ends, and the server detaches every mailbox of
/// a run before that run's loops go away, so whatever holds a mailbox holds nothing that can
/// dangle. Thread-safe.
class Mailbox {
 public:
  explicit Mailbox(EventLoop& loop) : loop_(&loop) {}
  ~Mailbox() { detach(); }
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  /// Posts `work` to the loop; false (and `work` dropped on this thread) once detached or
  /// when there is no memory to post it.
  bool post(std::function<void()> work);

  /// No work is posted after this returns (a post under way finishes first). Idempotent.
  void detach();

 private:
  std::mutex mutex_;
  EventLoop* loop_;  // null once detached
};

}  // namespace printagent
