// SPDX-License-Identifier: Apache-2.0
#include "server/endpoints/MainQueueHandOff.h"

#include <asio/post.hpp>
#include <utility>

namespace printagent {

namespace {

// The queue this thread owes a wake-up, sent by a handler already posted behind the events
// being handled.
thread_local MainQueue* owedWake = nullptr;

// Sends the owed wake-up when run, or when dropped unrun (the server thread stopped before it
// came to it): work already queued must not sleep until some later job wakes the main thread.
class OwedWake {
 public:
  explicit OwedWake(MainQueue& queue) : queue_(&queue) {}
  OwedWake(OwedWake&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)) {}
  OwedWake(const OwedWake&) = delete;
  OwedWake& operator=(const OwedWake&) = delete;
  OwedWake& operator=(OwedWake&&) = delete;
  ~OwedWake() { send(); }

  void operator()() { send(); }

 private:
  void send() noexcept {
    MainQueue* queue = std::exchange(queue_, nullptr);
    if (queue == nullptr) return;
    if (owedWake == queue) owedWake = nullptr;
    queue->wake();
  }

  MainQueue* queue_;
};

}  // namespace

void MainQueueHandOff::post(MainQueue& queue, const asio::any_io_executor& executor,
                            std::function<void()> work) {
  if (!queue.postWithoutWake(std::move(work)) || owedWake == &queue) return;
  // Another queue still owed one (a server of another run on this thread): pay it now.
  if (owedWake != nullptr) owedWake->wake();
  owedWake = &queue;
  try {
    asio::post(executor, OwedWake(queue));
  } catch (...) {
    // No memory for the handler: the OwedWake that was not posted has woken it already.
  }
}

}  // namespace printagent
