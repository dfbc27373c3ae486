// SPDX-License-Identifier: Apache-2.0
#include "server/endpoints/PrintBudget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace printagent {
namespace {

// Jobs that take their place now or queue for it; a granted place is kept until released.
class PrintBudgetTest : public ::testing::Test {
 protected:
  void make(std::size_t maxBytes, std::size_t maxJobs) {
    budget_ = std::make_shared<PrintBudget>(maxBytes, maxJobs);
  }

  // True when the job got its place at once; otherwise it waits under its name.
  bool reserve(const std::string& name, std::size_t bytes) {
    auto waiter = std::make_shared<int>(0);
    auto reservation = budget_->reserve(bytes, waiter, [this, name](auto granted) {
      granted_.push_back(name);
      held_.push_back(std::move(granted));
    });
    waiters_.push_back(waiter);
    if (!reservation) return false;
    held_.push_back(std::move(reservation));
    return true;
  }

  void release(std::size_t index) { held_.at(index).reset(); }

  std::shared_ptr<PrintBudget> budget_;
  std::vector<PrintBudget::Reservation> held_;  // in the order granted
  std::vector<std::shared_ptr<int>> waiters_;
  std::vector<std::string> granted_;  // waiters resumed, in order
};

TEST_F(PrintBudgetTest, BoundsBytesAndJobsAndResumesWaitersInTheOrderTheyCame) {
  make(100, 3);
  EXPECT_TRUE(reserve("a", 60));
  EXPECT_TRUE(reserve("b", 40));
  EXPECT_FALSE(reserve("c", 1)) << "100 bytes held";
  EXPECT_FALSE(reserve("d", 1)) << "behind c, although it would fit after c";
  EXPECT_EQ(budget_->usage().waiting, 2u);

  release(1);  // b: 40 bytes free, c and d fit, 3 jobs then
  EXPECT_EQ(granted_, (std::vector<std::string>{"c", "d"}));
  EXPECT_FALSE(reserve("e", 1)) << "three jobs held";
  release(0);  // a
  EXPECT_EQ(granted_, (std::vector<std::string>{"c", "d", "e"}));

  held_.clear();
  EXPECT_EQ(budget_->usage().bytes, 0u);
  EXPECT_EQ(budget_->usage().jobs, 0u);
}

TEST_F(PrintBudgetTest, TryReserveTakesAFreePlaceButNeverQueuesOrJumpsTheLine) {
  make(100, 3);
  PrintBudget::Reservation first = budget_->tryReserve(70);
  ASSERT_TRUE(first);
  EXPECT_FALSE(budget_->tryReserve(40)) << "does not fit";
  EXPECT_EQ(budget_->usage().waiting, 0u) << "and is not queued";
  EXPECT_FALSE(reserve("waiting", 40));
  EXPECT_FALSE(budget_->tryReserve(10)) << "fits, but somebody waits first";
  first.reset();
  EXPECT_EQ(granted_, (std::vector<std::string>{"waiting"}));
  EXPECT_TRUE(budget_->tryReserve(10));
}

TEST_F(PrintBudgetTest, AJobLargerThanTheBudgetGoesAloneAndAForcedOneGoesPastTheLimit) {
  make(100, 4);
  EXPECT_TRUE(reserve("huge", 500)) << "nothing else held";
  EXPECT_FALSE(reserve("small", 1));
  EXPECT_FALSE(reserve("huge again", 500));
  release(0);
  EXPECT_EQ(granted_, (std::vector<std::string>{"small"}));
  EXPECT_EQ(budget_->usage().waiting, 1u) << "the second huge job waits for the small one";

  auto forced = budget_->force(1000);
  EXPECT_EQ(budget_->usage().bytes, 1001u);
  forced.reset();
  release(1);
  EXPECT_EQ(granted_, (std::vector<std::string>{"small", "huge again"}));
}

TEST_F(PrintBudgetTest, AWaiterThatIsGoneLosesItsTurn) {
  make(10, 10);
  EXPECT_TRUE(reserve("a", 10));
  EXPECT_FALSE(reserve("gone", 5));
  EXPECT_FALSE(reserve("b", 5));
  waiters_[1].reset();
  release(0);
  EXPECT_EQ(granted_, (std::vector<std::string>{"b"}));
}

TEST_F(PrintBudgetTest, AReservationDroppedByItsResumeGoesToTheNextWaiter) {
  make(10, 10);
  EXPECT_TRUE(reserve("a", 10));
  auto waiter = std::make_shared<int>(0);
  std::vector<std::string> order;
  EXPECT_FALSE(budget_->reserve(10, waiter, [&](auto) { order.push_back("dropped at once"); }));
  EXPECT_FALSE(reserve("b", 10));
  release(0);
  EXPECT_EQ(order, std::vector<std::string>{"dropped at once"});
  EXPECT_EQ(granted_, (std::vector<std::string>{"b"}));
}

// A job that queues for the only place while the holder gives it back, both at once, round
// after round: the waiter is granted every time (a give-back that missed it would leave it
// waiting for good), and once everything is dropped nothing is held.
TEST(PrintBudgetConcurrency, AWaiterIsNotMissedByAGiveBackAtTheSameMoment) {
  auto budget = std::make_shared<PrintBudget>(100, 1);
  constexpr int kRounds = 20'000;
  std::atomic<int> round{-1};   // the round the holder has begun
  std::atomic<int> done{0};     // rounds the waiter has finished
  std::atomic<int> asking{-1};  // the round in which the waiter is about to ask
  std::atomic<bool> missed{false};
  std::thread waiter([&] {
    for (int i = 0; i < kRounds && !missed; ++i) {
      while (round.load() < i) std::this_thread::yield();
      struct Slot {
        std::mutex mutex;
        std::condition_variable granted;
        PrintBudget::Reservation reservation;
      };
      auto slot = std::make_shared<Slot>();
      asking = i;
      PrintBudget::Reservation reservation =
          budget->reserve(10, slot, [slot](PrintBudget::Reservation granted) {
            std::lock_guard lock(slot->mutex);
            slot->reservation = std::move(granted);
            slot->granted.notify_one();
          });
      if (!reservation) {
        std::unique_lock lock(slot->mutex);
        missed = !slot->granted.wait_for(lock, std::chrono::seconds(5),
                                         [&] { return slot->reservation != nullptr; });
        slot->reservation = nullptr;
      }
      reservation = nullptr;
      done = i + 1;
    }
  });
  for (int i = 0; i < kRounds && !missed; ++i) {
    while (done.load() < i && !missed) std::this_thread::yield();
    PrintBudget::Reservation held = budget->tryReserve(10);
    EXPECT_TRUE(held) << "round " << i;
    round = i;  // the waiter asks for the place now ...
    while (asking.load() < i && !missed) std::this_thread::yield();
    held.reset();  // ... while it is given back (before, during or after its look)
  }
  waiter.join();
  EXPECT_FALSE(missed) << "a waiter was never granted its place";
  const PrintBudget::Usage usage = budget->usage();
  EXPECT_EQ(usage.bytes, 0u);
  EXPECT_EQ(usage.jobs, 0u);
  EXPECT_EQ(usage.waiting, 0u);
}

}  // namespace
}  // namespace printagent
