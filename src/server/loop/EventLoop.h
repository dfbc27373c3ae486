// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/epoll.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/SmallFunction.h"

namespace printagent {

class LoopTimer;

/// The event loop of one worker thread: socket readiness, work posted from any thread, and
/// timers, with nothing between the system's readiness wait and the handlers. Sockets are
/// watched edge-triggered for reading and writing once, for their whole life, so a round of
/// events costs one epoll_wait and no re-arming; a watcher keeps its socket's readiness itself
/// and calls recv or send only when the socket has something for it.
///
/// A round: wait for readiness (not at all while work is queued, at most until the earliest
/// timer), deliver the events, run the timers that are due, then the work queued so far.
/// An exception out of a handler is reported and the loop goes on with the next one.
///
/// run() is called by one thread at a time; post() and stop() by any thread; everything else
/// on the thread that runs the loop.
class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using Work = SmallFunction<void(), 48>;
  using ErrorReport = std::function<void(const std::string& error)>;

  /// What a watched socket calls back with its readiness (EPOLLIN, EPOLLOUT, EPOLLRDHUP,
  /// EPOLLHUP, EPOLLERR), on the loop's thread.
  class Watcher {
   public:
    virtual void onReady(std::uint32_t events) = 0;
    /// The loop is being destroyed with the socket still watched: let go of what pending
    /// operations hold, as their handlers would be dropped.
    virtual void onLoopEnd() noexcept {}

   protected:
    ~Watcher() = default;
  };

  /// Throws std::system_error when the system has no epoll or eventfd to give.
  explicit EventLoop(ErrorReport report = {});
  /// Destroys the work still queued and lets go of the pending timers' callbacks, with the
  /// loop still usable by what they destroy (a connection unwatching its socket).
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  /// Runs rounds until stop(); returns at once when stopped already.
  void run();
  /// Makes run() return after the round under way. Any thread; idempotent.
  void stop();
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }
  /// Lets run() go on again after a stop; not while it runs.
  void restart() { stopped_.store(false, std::memory_order_release); }

  /// Queues `work` to run on the loop's thread after the work queued before it by the same
  /// thread. Any thread; from another thread it wakes the loop only when it waits.
  void post(Work work);

  /// Whether the calling thread is the one running the loop now.
  bool runningInThisThread() const;

  /// Watches `fd` until unwatch(): `watcher` gets each change of its readiness. False (errno
  /// set) when the system refuses.
  bool watch(int fd, Watcher& watcher);
  /// Stops watching `fd` before it is closed; events of the round under way that have not
  /// been delivered to `watcher` yet are dropped.
  void unwatch(int fd, Watcher& watcher);

  /// Time as the timers see it.
  static Clock::time_point now() { return Clock::now(); }
  /// The time this round's events came (read once per round): for deadlines of handlers that
  /// run many times a round and are not short.
  Clock::time_point roundTime() const { return now_; }

 private:
  friend class LoopTimer;
  using TimerQueue = std::multimap<Clock::time_point, LoopTimer*>;

  void runRound();
  int waitTimeout() const;
  void runDueTimers();
  void runQueuedWork();
  template <typename Body>
  void guarded(Body&& body) noexcept;
  void wakeIfSleeping();

  int epoll_ = -1;
  int wakeFd_ = -1;
  ErrorReport report_;
  std::atomic<bool> stopped_{false};

  // Events of the round under way: [nextEvent_, eventCount_) are still to be delivered.
  static constexpr int kMaxEvents = 128;
  std::array<epoll_event, kMaxEvents> events_{};
  int nextEvent_ = 0;
  int eventCount_ = 0;

  TimerQueue timers_;
  Clock::time_point now_ = Clock::now();  // as the last readiness wait ended
  std::unordered_set<Watcher*> watchers_;

  // Work queued on the loop's own thread, and by other threads under mutex_.
  std::vector<Work> local_;
  std::vector<Work> running_;
  std::mutex mutex_;
  std::vector<Work> remote_;
  std::atomic<bool> remoteQueued_{false};  // remote_ may hold work: look under the lock
  bool sleeping_ = false;                  // the loop waits, or is about to: a remote post wakes it
  bool woken_ = false;                     // the wake-up is written and not read yet
};

}  // namespace printagent
