// SPDX-License-Identifier: Apache-2.0
#include <cstddef>

#include "server/endpoints/MainQueueHandOff.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/RunLoopMainQueue.h"

using namespace printagent;

namespace {

// A main queue whose thread sleeps (or not) as the test says, counting its wake-ups.
class CountingQueue : public MainQueue {
 public:
  void post(std::function<void()> work) override {
    items.push_back(std::move(work));
    ++wakes;
  }
  bool postWithoutWake(std::function<void()> work) override {
    items.push_back(std::move(work));
    return sleeping;
  }
  void wake() override { ++wakes; }

  bool sleeping = true;
  std::vector<std::function<void()>> items;
  int wakes = 0;
};

}  // namespace

TEST(MainQueueHandOff, QueuesAtOnceAndWakesASleepingMainThreadOncePerRound) {
  asio::io_context context(1);
  CountingQueue queue;
  const auto executor = context.get_executor();
  std::size_t queuedInRound = 0;
  int wakesInRound = -1;
  auto round = [&] {
    for (int i = 0; i < 3; ++i) MainQueueHandOff::post(queue, executor, [] {});
    queuedInRound = queue.items.size();
    wakesInRound = queue.wakes;
  };

  asio::post(context, round);
  context.run();
  EXPECT_EQ(queuedInRound, 3u);  // queued at once: a drain right after finds them
  EXPECT_EQ(wakesInRound, 0);    // the wake-up waits for the end of the round...
  EXPECT_EQ(queue.wakes, 1);     // ...and is sent once

  context.restart();
  asio::post(context, round);
  context.run();
  EXPECT_EQ(queue.wakes, 2);

  // A main thread that is busy finds the work itself: nothing is owed.
  queue.sleeping = false;
  context.restart();
  asio::post(context, round);
  context.run();
  EXPECT_EQ(queue.wakes, 2);
  EXPECT_EQ(queue.items.size(), 9u);
}

TEST(MainQueueHandOff, AWakeOwedWhenTheServerThreadStopsIsStillSent) {
  CountingQueue queue;
  {
    auto context = std::make_unique<asio::io_context>(1);
    const auto executor = context->get_executor();
    asio::post(*context, [&] {
      MainQueueHandOff::post(queue, executor, [] {});
      context->stop();  // the owed wake-up is never run
    });
    context->run();
    EXPECT_EQ(queue.wakes, 0);
  }
  EXPECT_EQ(queue.wakes, 1);  // dropping it sent it

  // The next round on this thread owes its own wake-up again.
  asio::io_context next(1);
  asio::post(next, [&] { MainQueueHandOff::post(queue, next.get_executor(), [] {}); });
  next.run();
  EXPECT_EQ(queue.wakes, 2);
}

TEST(MainQueueHandOff, WorkReachesASleepingRunLoopOnItsOwnThread) {
  RunLoopMainQueue queue;
  std::promise<std::thread::id> ranOn;
  std::thread mainThread([&] { queue.run(); });
  const std::thread::id mainId = mainThread.get_id();

  asio::io_context context(1);
  asio::post(context, [&] {
    MainQueueHandOff::post(queue, context.get_executor(),
                           [&] { ranOn.set_value(std::this_thread::get_id()); });
  });
  std::thread serverThread([&] { context.run(); });
  auto result = ranOn.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(result.get(), mainId);
  queue.stop();
  mainThread.join();
  serverThread.join();
}
