// SPDX-License-Identifier: Apache-2.0
#include "ui/QtMainQueue.h"

#include <QWidget>  // QtTestApplication.h needs it

#include "ui/QtTestApplication.h"
#include "ui/QtWait.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace printagent {
namespace {

TEST(QtMainQueueTest, RunsWorkFromSeveralThreadsOnTheMainThreadOneAtATimeInOrder) {
  constexpr int kThreads = 4;
  constexpr int kItemsPerThread = 250;
  QtMainQueue queue;
  QThread* const mainThread = QThread::currentThread();

  std::vector<std::pair<int, int>> ran;  // (thread, sequence), touched on the main thread only
  bool busy = false;
  std::atomic<int> wrongThread{0};
  std::atomic<int> overlapping{0};

  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kItemsPerThread; ++i) {
        queue.post([&, t, i] {
          if (QThread::currentThread() != mainThread) ++wrongThread;
          if (busy) ++overlapping;
          busy = true;
          // Work that runs a nested event loop must not let the next item start inside it.
          if (i % 50 == 0) QCoreApplication::processEvents();
          ran.emplace_back(t, i);
          busy = false;
        });
      }
    });
  }
  for (auto& poster : posters) poster.join();
  ASSERT_TRUE(test::waitUntil([&] { return ran.size() == kThreads * kItemsPerThread; }, 10000))
      << ran.size();

  EXPECT_EQ(wrongThread, 0);
  EXPECT_EQ(overlapping, 0);
  std::map<int, int> next;
  for (const auto& [thread, sequence] : ran) {
    EXPECT_EQ(sequence, next[thread]) << "thread " << thread;
    next[thread] = sequence + 1;
  }

  // From one thread, the exact submission order.
  std::vector<int> order;
  for (int i = 0; i < 100; ++i) queue.post([&order, i] { order.push_back(i); });
  ASSERT_TRUE(test::waitUntil([&] { return order.size() == 100; }, 10000));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
}  // namespace printagent
