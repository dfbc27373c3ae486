// SPDX-License-Identifier: Apache-2.0
#include "server/loop/EventLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <system_error>
#include <utility>

#include "server/loop/LoopTimer.h"

namespace printagent {

namespace {

thread_local const EventLoop* tRunning = nullptr;

}  // namespace

EventLoop::EventLoop(ErrorReport report) : report_(std::move(report)) {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) throw std::system_error(errno, std::system_category(), "epoll_create1");
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    const int error = errno;
    ::close(epoll_);
    throw std::system_error(error, std::system_category(), "eventfd");
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = nullptr;  // the wake-up: no watcher
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFd_, &event) != 0) {
    const int error = errno;
    ::close(wakeFd_);
    ::close(epoll_);
    throw std::system_error(error, std::system_category(), "epoll_ctl");
  }
}

EventLoop::~EventLoop() {
  // Destroyed here, uncalled. What they hold may unwatch sockets, cancel timers or post more
  // as it goes, which goes the same way.
  for (;;) {
    while (!timers_.empty()) {
      LoopTimer* timer = timers_.begin()->second;
      timers_.erase(timers_.begin());
      timer->armed_ = false;
      LoopTimer::Callback dropped = std::move(timer->callback_);
    }
    std::vector<Work> remote;
    {
      std::lock_guard lock(mutex_);
      remote.swap(remote_);
    }
    std::vector<Work> local;
    local.swap(local_);
    const bool worked = !remote.empty() || !local.empty();
    remote.clear();
    local.clear();
    if (!watchers_.empty()) {
      Watcher* watcher = *watchers_.begin();
      watchers_.erase(watchers_.begin());
      watcher->onLoopEnd();
      continue;
    }
    if (!worked && timers_.empty()) break;
  }
  ::close(wakeFd_);
  ::close(epoll_);
}

bool EventLoop::runningInThisThread() const {
  return tRunning == this;
}

void EventLoop::run() {
  const EventLoop* outer = tRunning;
  tRunning = this;
  while (!stopped()) runRound();
  tRunning = outer;
}

void EventLoop::stop() {
  stopped_.store(true, std::memory_order_release);
  std::lock_guard lock(mutex_);
  wakeIfSleeping();
}

void EventLoop::post(Work work) {
  if (runningInThisThread()) {
    local_.push_back(std::move(work));
    return;
  }
  std::lock_guard lock(mutex_);
  remote_.push_back(std::move(work));
  remoteQueued_.store(true, std::memory_order_relaxed);
  wakeIfSleeping();
}

void EventLoop::wakeIfSleeping() {
  // Under mutex_. One wake-up until the loop has read it is enough.
  if (!sleeping_ || woken_) return;
  woken_ = true;
  const std::uint64_t one = 1;
  // Fails only when the counter is full, which leaves the loop woken all the same.
  [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

bool EventLoop::watch(int fd, Watcher& watcher) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  event.data.ptr = &watcher;
  watchers_.insert(&watcher);
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0) return true;
  const int error = errno;
  watchers_.erase(&watcher);
  errno = error;
  return false;
}

void EventLoop::unwatch(int fd, Watcher& watcher) {
  epoll_event ignored{};
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, &ignored);
  watchers_.erase(&watcher);
  // The watcher may be gone before the rest of this round's events are delivered.
  for (int i = nextEvent_; i < eventCount_; ++i) {
    if (events_[i].data.ptr == &watcher) events_[i].events = 0;
  }
}

int EventLoop::waitTimeout() const {
  if (!local_.empty()) return 0;
  if (timers_.empty() || timers_.begin()->first == Clock::time_point::max()) return -1;
  const Clock::time_point next = timers_.begin()->first;
  // From the time the last readiness wait ended, which is earlier than now: the wait ends no
  // earlier than the timer is due.
  const Clock::time_point now = now_;
  if (next <= now) return 0;
  // Rounded up: a wait that ends early would only find the timer not yet due.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
  return wait > 60'000 ? 60'000 : static_cast<int>(wait);
}

void EventLoop::runRound() {
  int timeout = waitTimeout();
  {
    std::lock_guard lock(mutex_);
    if (!remote_.empty() || stopped()) timeout = 0;
    sleeping_ = timeout != 0;
  }
  int count = ::epoll_wait(epoll_, events_.data(), kMaxEvents, timeout);
  now_ = Clock::now();
  bool readWake = false;
  {
    std::lock_guard lock(mutex_);
    sleeping_ = false;
    if (woken_) {
      woken_ = false;
      readWake = true;
    }
  }
  if (count < 0) count = 0;  // EINTR: a round without events
  eventCount_ = count;
  for (nextEvent_ = 0; nextEvent_ < eventCount_;) {
    const epoll_event event = events_[nextEvent_++];
    if (event.data.ptr == nullptr) continue;  // the wake-up, read below
    if (event.events == 0) continue;          // unwatched during this round
    guarded([&] { static_cast<Watcher*>(event.data.ptr)->onReady(event.events); });
  }
  eventCount_ = nextEvent_ = 0;
  if (readWake) {
    std::uint64_t value;
    [[maybe_unused]] const auto read = ::read(wakeFd_, &value, sizeof value);
  }
  runDueTimers();
  runQueuedWork();
}

void EventLoop::runDueTimers() {
  // Timers that come due while this round's handlers run fire in the next round, at once.
  const Clock::time_point now = now_;
  while (!timers_.empty() && timers_.begin()->first <= now) {
    LoopTimer* timer = timers_.begin()->second;
    timers_.erase(timers_.begin());
    timer->armed_ = false;
    // The callback may destroy the timer.
    LoopTimer::Callback callback = std::move(timer->callback_);
    guarded([&] { callback(true); });
  }
}

void EventLoop::runQueuedWork() {
  // Set under the lock with the work it tells of, so a post seen late is seen next round.
  if (remoteQueued_.load(std::memory_order_relaxed)) {
    std::lock_guard lock(mutex_);
    remoteQueued_.store(false, std::memory_order_relaxed);
    if (!remote_.empty()) {
      // Work from other threads goes before what this round queued itself, which it may have
      // caused.
      remote_.insert(remote_.end(), std::make_move_iterator(local_.begin()),
                     std::make_move_iterator(local_.end()));
      local_.clear();
      local_.swap(remote_);
    }
  }
  // Work queued while this runs waits for the next round, after the events of that round.
  running_.swap(local_);
  for (Work& work : running_) {
    guarded([&] { work(); });
    work = nullptr;
  }
  running_.clear();
}

template <typename Body>
void EventLoop::guarded(Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& error) {
    try {
      if (report_) report_(std::string("server worker: ") + error.what());
    } catch (...) {
      // Reporting is best effort.
    }
  } catch (...) {
    try {
      if (report_) report_("server worker: unknown failure");
    } catch (...) {
      // Reporting is best effort.
    }
  }
}

}  // namespace printagent
