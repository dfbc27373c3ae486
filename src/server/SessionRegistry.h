// SPDX-License-Identifier: Apache-2.0
#pragma once

// A standard header before any Asio header: Asio picks its allocator from the library's
// configuration macros, and every translation unit must pick the same one.
#include <cstddef>

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "server/Mailbox.h"
#include "server/loop/EventLoop.h"

namespace printagent {

/// The sessions of one server run that its stop must reach. Thread-safe.
class SessionRegistry : public std::enable_shared_from_this<SessionRegistry> {
 public:
  /// Called once when the run stops, on the stopping thread and under the registry's lock:
  /// it must only post the session's own reaction to the session's executor.
  using Stop = std::function<void()>;

  /// Adds a session (use std::make_shared for the registry). The token keeps it registered
  /// until dropped; drop it before the session's executor goes away. When the run is already
  /// stopping, `stop` is called at once.
  std::shared_ptr<void> add(Stop stop);

  /// add() for a session that runs on `executor` (an Asio executor, or an EventLoop): when the
  /// run stops, `stop` is called on the session there, later, if the session is still alive
  /// then.
  template <class Session>
  std::shared_ptr<void> addOn(const asio::any_io_executor& executor,
                              const std::shared_ptr<Session>& session, void (Session::*stop)()) {
    return add([executor, weak = std::weak_ptr<Session>(session), stop] {
      asio::post(executor, [weak, stop] {
        if (const std::shared_ptr<Session> self = weak.lock()) ((*self).*stop)();
      });
    });
  }

  /// Calls every registered session's stop; later additions get theirs at once. Idempotent.
  void stopAll();

  template <class Session>
  std::shared_ptr<void> addOn(EventLoop& loop, const std::shared_ptr<Session>& session,
                              void (Session::*stop)()) {
    return add([loop = &loop, weak = std::weak_ptr<Session>(session), stop] {
      loop->post([weak, stop] {
        if (const std::shared_ptr<Session> self = weak.lock()) ((*self).*stop)();
      });
    });
  }

  /// A mailbox into `loop` for the session's events from other threads, detached by
  /// closeMailboxes() if the session has not let go of it by then (already detached when the
  /// mailboxes are closed).
  std::shared_ptr<Mailbox> openMailbox(EventLoop& loop);

  /// Detaches every mailbox of the run; called before the run's executors are destroyed.
  /// Later mailboxes come detached. Idempotent.
  void closeMailboxes();

 private:
  void remove(std::uint64_t id);

  std::mutex mutex_;  // guards the fields below
  std::map<std::uint64_t, Stop> sessions_;
  std::uint64_t nextId_ = 0;
  bool stopping_ = false;
  std::vector<std::weak_ptr<Mailbox>> mailboxes_;
  bool mailboxesClosed_ = false;
};

}  // namespace printagent
