// SPDX-License-Identifier: Apache-2.0
#pragma once

// A standard header before any Asio header: Asio picks its allocator from the library's
// configuration macros, and every translation unit must pick the same one.
#include <cstddef>

#include <asio/any_io_executor.hpp>
#include <functional>

#include "platform/MainQueue.h"

namespace printagent {

/// How a server thread hands work to the main queue. The work is queued at once, in order,
/// but waking a sleeping main thread waits until the server thread has handled the events
/// that are ready now: a burst of jobs from many connections wakes it once instead of once
/// per job (each wake-up is a system call and two context switches).
class MainQueueHandOff {
 public:
  /// Queues `work` on `queue`. Called on the thread running `executor`, which owns that
  /// server thread's round of events.
  static void post(MainQueue& queue, const asio::any_io_executor& executor,
                   std::function<void()> work);
};

}  // namespace printagent
