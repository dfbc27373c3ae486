// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/MainQueue.h"

#include <deque>
#include <memory>
#include <mutex>

class QObject;

namespace printagent {

/// The main queue of the desktop agent: work runs on the Qt main thread, from the event loop,
/// one item at a time in submission order; an item that runs a nested event loop (a modal
/// dialog) does not let the next item start inside it. Work posted while no event loop runs
/// waits for one; work still queued when the queue is destroyed is dropped.
class QtMainQueue : public MainQueue {
 public:
  /// On the main thread, with the QApplication (QCoreApplication) made.
  QtMainQueue();
  /// Main thread.
  ~QtMainQueue() override;
  QtMainQueue(const QtMainQueue&) = delete;
  QtMainQueue& operator=(const QtMainQueue&) = delete;

  void post(std::function<void()> work) override;

 private:
  void scheduleDrain();
  void drain();

  /// Receives the drain calls on the main thread; pending ones go with it.
  std::unique_ptr<QObject> receiver_;
  std::mutex mutex_;
  std::deque<std::function<void()>> items_;
  bool drainScheduled_ = false;
  bool draining_ = false;  // main thread only
};

}  // namespace printagent
