// SPDX-License-Identifier: Apache-2.0
#include "platform/RunLoopMainQueue.h"

namespace printagent {

void RunLoopMainQueue::post(std::function<void()> work) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(work));
    wake = waiting_;
  }
  // Only a sleeping run loop needs the (costly) wake-up; a busy one finds the item itself.
  if (wake) wake_.notify_one();
}

bool RunLoopMainQueue::postWithoutWake(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  items_.push_back(std::move(work));
  return waiting_;
}

void RunLoopMainQueue::wake() {
  wake_.notify_one();
}

void RunLoopMainQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!stopped_ && items_.empty()) {
      waiting_ = true;
      wake_.wait(lock);
      waiting_ = false;
    }
    if (stopped_) return;
    std::function<void()> work = std::move(items_.front());
    items_.pop_front();
    lock.unlock();
    work();
    work = nullptr;  // destroy captured state outside the lock
    lock.lock();
  }
}

void RunLoopMainQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
}

std::size_t RunLoopMainQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(items_);
  }
  for (auto& work : batch) work();
  return batch.size();
}

}  // namespace printagent
