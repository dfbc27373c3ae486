// SPDX-License-Identifier: Apache-2.0
#include "server/loop/EventLoop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/loop/LoopTimer.h"

namespace printagent {
namespace {

using namespace std::chrono_literals;

// A connected pair of sockets, closed at the end.
struct SocketPair {
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0); }
  ~SocketPair() {
    for (int fd : fds) {
      // A descriptor is still -1 if socketpair failed.
      if (fd >= 0) ::close(fd);
    }
  }
  int fds[2] = {-1, -1};
};

class RecordingWatcher : public EventLoop::Watcher {
 public:
  // Must be set before the loop can tell an event: calling an empty std::function throws.
  std::function<void(std::uint32_t)> ready;
  int loopEnds = 0;
  void onReady(std::uint32_t events) override { ready(events); }
  void onLoopEnd() noexcept override { ++loopEnds; }
};

TEST(EventLoopTest, WorkFromOtherThreadsWakesTheIdleLoopAndRunsInOrderOnItsThread) {
  EventLoop loop;
  // Needs no lock: the loop's thread alone writes it, and the test reads it after join.
  std::vector<int> order;
  std::atomic<bool> onLoopThread{true};
  std::thread runner([&] { loop.run(); });
  std::this_thread::sleep_for(20ms);  // the loop waits with nothing to do
  for (int i = 0; i < 100; ++i) {
    // `i` is copied because the work may run after the iteration has ended; the rest can be
    // references, as the runner is joined before they go.
    loop.post([&, i] {
      if (!loop.runningInThisThread()) onLoopThread = false;
      order.push_back(i);
      // Work queued by the loop's own work runs too.
      if (i == 99) loop.post([&] { loop.stop(); });
    });
  }
  runner.join();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(onLoopThread);
  EXPECT_FALSE(loop.runningInThisThread());
}

TEST(EventLoopTest, StopFromAnotherThreadEndsAnIdleRun) {
  EventLoop loop;
  std::thread runner([&] { loop.run(); });
  std::this_thread::sleep_for(20ms);
  loop.stop();
  runner.join();
  EXPECT_TRUE(loop.stopped());
  // A stop lasts: run does nothing more until restart is called.
  loop.run();  // returns at once
}

TEST(EventLoopTest, TimersFireInDeadlineOrderAndCancelledOnesGetFalseLater) {
  EventLoop loop;
  std::vector<std::string> seen;
  LoopTimer late(loop);
  LoopTimer early(loop);
  LoopTimer cancelled(loop);
  LoopTimer replaced(loop);
  auto dropped = std::make_unique<LoopTimer>(loop);
  // One base time for the waits keeps their deadlines exactly 10 ms or more apart, however slowly
  // the lines below run.
  const auto now = EventLoop::now();
  late.wait(now + 30ms, [&](bool expired) {
    seen.push_back(std::string("late ") + (expired ? "expired" : "cancelled"));
    loop.stop();
  });
  early.wait(now + 10ms, [&](bool expired) {
    seen.push_back(std::string("early ") + (expired ? "expired" : "cancelled"));
  });
  cancelled.wait(now + 20ms, [&](bool expired) {
    seen.push_back(std::string("cancelled ") + (expired ? "expired" : "cancelled"));
  });
  replaced.wait(now + 1h, [&](bool expired) {
    seen.push_back(std::string("first wait ") + (expired ? "expired" : "cancelled"));
  });
  dropped->wait(now + 5ms, [&](bool) { seen.push_back("dropped timer called"); });
  // The callback is left for the loop to call with false, so it comes once run starts.
  cancelled.cancel();
  EXPECT_TRUE(seen.empty()) << "a cancelled callback never runs inside cancel()";
  // Waiting again on a busy timer cancels the first wait, whose callback still gets false, so the
  // hour is not waited out.
  replaced.wait(now + 20ms, [&](bool expired) {
    seen.push_back(std::string("second wait ") + (expired ? "expired" : "cancelled"));
  });
  // Unlike cancel, destroying the timer drops its callback without calling it at all.
  dropped.reset();
  loop.run();
  // Cancelled waits need no deadline and come first, in the order they were cancelled; then those
  // due at 10, 20 and 30 ms. The last one stops the loop.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"cancelled cancelled", "first wait cancelled",
                                      "early expired", "second wait expired", "late expired"}));
  EXPECT_GE(EventLoop::now() - now, 30ms);
}

TEST(EventLoopTest, AWatcherGoneDuringARoundGetsNoMoreOfItsEvents) {
  EventLoop loop;
  SocketPair first;
  SocketPair second;
  auto firstWatcher = std::make_unique<RecordingWatcher>();
  auto secondWatcher = std::make_unique<RecordingWatcher>();
  int calls = 0;
  // Whichever is told first destroys the other, as a connection can end another's session.
  auto endTheOther = [&](std::unique_ptr<RecordingWatcher>& other, int otherFd) {
    // `otherFd` is copied since the parameter is gone once endTheOther returns; `other` refers to
    // the test's own pointer, so a reset shows in both handlers.
    return [&, otherFd](std::uint32_t) {
      ++calls;
      if (other) {
        // Unwatching comes before the reset, as the loop must not keep a watcher that no longer
        // exists.
        loop.unwatch(otherFd, *other);
        other.reset();
      }
      loop.stop();
    };
  };
  firstWatcher->ready = endTheOther(secondWatcher, second.fds[0]);
  secondWatcher->ready = endTheOther(firstWatcher, first.fds[0]);
  ASSERT_TRUE(loop.watch(first.fds[0], *firstWatcher));
  ASSERT_TRUE(loop.watch(second.fds[0], *secondWatcher));
  // Both readable before the round: one epoll_wait returns both.
  ASSERT_EQ(::write(first.fds[1], "x", 1), 1);
  ASSERT_EQ(::write(second.fds[1], "x", 1), 1);
  loop.run();
  EXPECT_EQ(calls, 1);
  // Which socket is told first is left open; the two null tests must differ, so exactly one
  // watcher survived.
  EXPECT_NE(firstWatcher == nullptr, secondWatcher == nullptr);
  // The watchers are declared after the loop and so destroyed before it. One still watched would
  // get onLoopEnd from the loop's destructor after its own end.
  if (firstWatcher) loop.unwatch(first.fds[0], *firstWatcher);
  if (secondWatcher) loop.unwatch(second.fds[0], *secondWatcher);
}

TEST(EventLoopTest, ReadinessIsToldOnceForEachChange) {
  EventLoop loop;
  SocketPair pair;
  RecordingWatcher watcher;
  std::vector<std::uint32_t> told;
  watcher.ready = [&](std::uint32_t events) {
    told.push_back(events);
    loop.stop();
  };
  ASSERT_TRUE(loop.watch(pair.fds[0], watcher));
  loop.run();  // writable from the start
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0] & EPOLLOUT);
  EXPECT_FALSE(told[0] & EPOLLIN);

  // Nothing changed: a round with a timer as its only reason to end tells nothing.
  LoopTimer timer(loop);
  // With no event to come, the timer is what ends this run. The handler set below does not stop
  // the loop, so it would record whatever came in the 20 ms.
  timer.wait(EventLoop::now() + 20ms, [&](bool) { loop.stop(); });
  told.clear();
  watcher.ready = [&](std::uint32_t events) { told.push_back(events); };
  // The loop is still stopped from the run before, and run would return at once.
  loop.restart();
  loop.run();
  EXPECT_TRUE(told.empty());

  // Bytes, then the peer's end: each is told, without reading in between.
  watcher.ready = [&](std::uint32_t events) {
    told.push_back(events);
    loop.stop();
  };
  // The byte stays unread, so the socket remains readable; the second report below is owed to the
  // peer's end, not to the byte being told again.
  ASSERT_EQ(::write(pair.fds[1], "x", 1), 1);
  loop.restart();
  loop.run();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0] & EPOLLIN);
  ::shutdown(pair.fds[1], SHUT_WR);
  loop.restart();
  loop.run();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_TRUE(told[1] & EPOLLRDHUP);
  loop.unwatch(pair.fds[0], watcher);
}

TEST(EventLoopTest, AFailingHandlerIsReportedAndTheLoopGoesOn) {
  std::vector<std::string> reports;
  // The handler gets the text of an exception that escapes posted work; `reports` is declared
  // first so that it outlives the loop.
  EventLoop loop([&](const std::string& error) { reports.push_back(error); });
  bool later = false;
  loop.post([] { throw std::runtime_error("broken handler"); });
  loop.post([&] {
    later = true;
    loop.stop();
  });
  loop.run();
  EXPECT_TRUE(later);
  ASSERT_EQ(reports.size(), 1u);
  // Searched for rather than compared, so the loop may add words of its own.
  EXPECT_NE(reports[0].find("broken handler"), std::string::npos);
}

TEST(EventLoopTest, DestroyingTheLoopDropsItsWorkAndReleasesWatchers) {
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> weak = alive;
  SocketPair pair;
  // Declared outside the block because the loop's destructor still calls it.
  RecordingWatcher watcher;
  bool called = false;
  {
    EventLoop loop;
    // The move makes the queued work the sole owner, so `weak` expires when that work is
    // destroyed, even though it has not run.
    loop.post([alive = std::move(alive), &called] { called = true; });
    // The local pointer is released before the loop, leaving the callback as the last owner. The
    // timer is then destroyed from within the loop's destructor, which has to allow for that.
    auto timer = std::make_shared<LoopTimer>(loop);
    // A timer whose callback owns the timer: dropped with the loop, it goes too.
    timer->wait(EventLoop::Clock::time_point::max(), [timer](bool) {});
    ASSERT_TRUE(loop.watch(pair.fds[0], watcher));
  }
  EXPECT_FALSE(called);
  EXPECT_TRUE(weak.expired());
  // The watcher was not unwatched, so the loop's end is told to it, and just once.
  EXPECT_EQ(watcher.loopEnds, 1);
}

}  // namespace
}  // namespace printagent
