// SPDX-License-Identifier: Apache-2.0
#include "platform/CanonicalText.h"
#include "platform/CompletionGroup.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoopMainQueue.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace printagent {
namespace {

// Checks the pieces that pass work and events between threads, along with canonical text
// comparison. NotificationCenter calls its observers directly on the posting thread, whereas
// RunLoopMainQueue holds work until a thread calls run() or drain() and executes it there.
// CompletionGroup lets one thread wait for others to finish. Each test builds its own objects, so
// no state passes between them.
TEST(NotificationCenter, RunsObserversOfTheNameInOrderOnThePostingThread) {
  NotificationCenter center;
  std::vector<std::string> calls;
  std::thread::id observerThread;
  const auto first = center.addObserver("QZTest", [&](const UserInfo& info) {
    observerThread = std::this_thread::get_id();
    calls.push_back("first:" + std::any_cast<std::string>(info.at("file")));
  });
  center.addObserver("QZTest", [&](const UserInfo&) { calls.push_back("second"); });
  center.addObserver("QZOther", [&](const UserInfo&) { calls.push_back("other"); });

  std::thread poster([&] {
    // The value is an explicit std::string because any_cast needs the exact type; a bare literal
    // would be stored as a pointer and make the cast in the observer throw.
    center.post("QZTest", {{"file", std::string("a.pdf")}});
    // Observers have run before post() returns.
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(observerThread, std::this_thread::get_id());
  });
  poster.join();
  EXPECT_EQ(calls, (std::vector<std::string>{"first:a.pdf", "second"}));

  center.removeObserver(first);
  // Posted without any info: the first observer would throw at info.at("file") if it were still
  // registered.
  center.post("QZTest");
  EXPECT_EQ(calls, (std::vector<std::string>{"first:a.pdf", "second", "second"}));
}

TEST(NotificationCenter, ObserverMayRemoveItselfWhileRunning) {
  NotificationCenter center;
  int runs = 0;
  // Declared ahead and captured by reference, because the observer needs the value that
  // addObserver returns only after the lambda is made.
  NotificationCenter::Token token = 0;
  token = center.addObserver("QZTest", [&](const UserInfo&) {
    ++runs;
    center.removeObserver(token);
  });
  center.post("QZTest");
  center.post("QZTest");
  EXPECT_EQ(runs, 1);
}

TEST(RunLoopMainQueue, RunsWorkFromSeveralThreadsInSubmissionOrderUntilStopped) {
  RunLoopMainQueue queue;
  constexpr int kThreads = 4, kItems = 200;
  std::map<int, std::vector<int>> seen;  // touched only on the queue's thread
  std::thread::id runThread;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kItems; ++i) {
        queue.post([&, t, i] {
          EXPECT_EQ(std::this_thread::get_id(), runThread);
          seen[t].push_back(i);
        });
      }
    });
  }
  // With all posters joined, the stop below is queued behind all 800 items and cannot cut any of
  // them off.
  for (auto& poster : posters) poster.join();
  queue.post([&] { queue.stop(); });
  queue.post([] { ADD_FAILURE() << "work after stop() ran"; });
  // Nothing runs before run(), so the items find this value already set.
  runThread = std::this_thread::get_id();
  queue.run();

  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kItems));
    // The threads' items may interleave in the queue; the order is fixed only within each thread,
    // which is why they are collected per thread.
    for (int i = 0; i < kItems; ++i) EXPECT_EQ(seen[t][i], i);
  }
  queue.run();  // returns at once once stopped
}

TEST(RunLoopMainQueue, DrainRunsOnlyWhatIsQueued) {
  RunLoopMainQueue queue;
  std::vector<int> order;
  queue.post([&] {
    order.push_back(1);
    queue.post([&] { order.push_back(3); });
  });
  queue.post([&] { order.push_back(2); });
  // Item 3 is queued while the first drain runs and stays for the next one. A callback that keeps
  // posting therefore cannot hold drain() forever.
  EXPECT_EQ(queue.drain(), 2u);
  EXPECT_EQ(order, (std::vector{1, 2}));
  EXPECT_EQ(queue.drain(), 1u);
  EXPECT_EQ(order, (std::vector{1, 2, 3}));
}

TEST(CompletionGroup, WaitsUntilEveryEnterIsLeft) {
  CompletionGroup group;
  // A group that nobody entered counts as finished, even with no time to wait.
  EXPECT_TRUE(group.waitFor(std::chrono::milliseconds(0)));
  group.enter();
  group.enter();
  EXPECT_EQ(group.count(), 2);
  EXPECT_FALSE(group.waitFor(std::chrono::milliseconds(1)));
  std::thread worker([&] {
    group.leave();
    group.leave();
  });
  group.wait();
  worker.join();
  EXPECT_EQ(group.count(), 0);
}

TEST(CanonicalText, ComparesUnderCanonicalEquivalenceOnly) {
  const std::string precomposed = "caf\xC3\xA9";
  const std::string decomposed = "cafe\xCC\x81";
  EXPECT_TRUE(canonicallyEqual(precomposed, decomposed));
  EXPECT_EQ(canonicalText(decomposed), precomposed);
  EXPECT_FALSE(canonicallyEqual("Receipt", "receipt"));
  EXPECT_FALSE(canonicallyEqual("A4", "A4 "));
  EXPECT_FALSE(canonicallyEqual("\xEF\xAC\x81", "fi"));  // compatibility, not canonical
  // One byte that is not UTF-8 leaves the whole text as it is: the e and its accent stay two
  // characters, so the text differs from the precomposed one with the same bad byte.
  const std::string invalid = "e\xCC\x81\xFF";
  EXPECT_EQ(canonicalText(invalid), invalid);
  EXPECT_FALSE(canonicallyEqual(invalid, "\xC3\xA9\xFF"));
}

}  // namespace
}  // namespace printagent
