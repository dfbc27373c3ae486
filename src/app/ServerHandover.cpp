// SPDX-License-Identifier: Apache-2.0
#include "app/ServerHandover.h"

#include <algorithm>

#include "app/ServerRun.h"
#include "platform/AlternateSignalStack.h"

namespace printagent {

// Ends retired server runs one at a time on a worker thread. retire() queues a run with its port
// and starts the thread on first use; work() waits for the run, releases it, gives up the port and
// then calls the follow-up step. finish() lets the queue drain but skips the steps.
ServerHandover::~ServerHandover() {
  finish();
}

void ServerHandover::retire(std::shared_ptr<ServerRun> run, std::function<void()> then) {
  std::lock_guard lock(mutex_);
  const std::int64_t port = run->thread().port();
  heldPorts_.push_back(port);
  queue_.push_back({std::move(run), port, std::move(then)});
  if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
  wake_.notify_all();
}

bool ServerHandover::holdsPort(std::int64_t port) const {
  std::lock_guard lock(mutex_);
  return std::find(heldPorts_.begin(), heldPorts_.end(), port) != heldPorts_.end();
}

void ServerHandover::finish() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  wake_.notify_all();
  // Joined without the mutex, which work() needs to drain the queue.
  if (thread_.joinable()) thread_.join();
}

void ServerHandover::work() {
  const AlternateSignalStack signalStack;
  for (;;) {
    Retired retired;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return finishing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      retired = std::move(queue_.front());
      queue_.pop_front();
    }
    retired.run->thread().waiter().wait();
    retired.run.reset();  // joins the thread; the listening socket is gone after this
    bool skip = false;
    {
      std::lock_guard lock(mutex_);
      // Erases one entry only, so a port retired twice stays held until the second run has ended
      // too.
      heldPorts_.erase(std::find(heldPorts_.begin(), heldPorts_.end(), retired.port));
      skip = finishing_;
    }
    if (retired.then && !skip) retired.then();
  }
}

}  // namespace printagent
