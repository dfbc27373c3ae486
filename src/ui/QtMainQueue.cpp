// SPDX-License-Identifier: Apache-2.0
#include "ui/QtMainQueue.h"

#include <QMetaObject>
#include <QObject>

namespace printagent {

QtMainQueue::QtMainQueue() : receiver_(std::make_unique<QObject>()) {}

QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(std::function<void()> work) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(work));
    schedule = !std::exchange(drainScheduled_, true);
  }
  if (schedule) scheduleDrain();
}

void QtMainQueue::scheduleDrain() {
  QMetaObject::invokeMethod(
      receiver_.get(), [this] { drain(); }, Qt::QueuedConnection);
}

void QtMainQueue::drain() {
  // Called again from a nested event loop of a running item: the outer drain goes on.
  if (draining_) return;
  draining_ = true;
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(items_);
    drainScheduled_ = false;
  }
  while (!batch.empty()) {
    const auto work = std::move(batch.front());
    batch.pop_front();
    work();
  }
  draining_ = false;
  // Work posted meanwhile whose drain call a nested event loop swallowed.
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    schedule = !items_.empty();
    if (schedule) drainScheduled_ = true;
  }
  if (schedule) scheduleDrain();
}

}  // namespace printagent
