// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace printagent {

class ServerRun;

/// Lets stopped server runs end off the main thread: each retired run is waited for and
/// destroyed (which joins its thread and frees its port) on a thread of this object, in the
/// order retired; a step given with it then runs, such as starting a successor that needs
/// the same port.
class ServerHandover {
 public:
  ServerHandover() = default;
  /// finish().
  ~ServerHandover();
  ServerHandover(const ServerHandover&) = delete;
  ServerHandover& operator=(const ServerHandover&) = delete;

  /// Takes a run that has been asked to stop. `then` may be empty. Main thread.
  void retire(std::shared_ptr<ServerRun> run, std::function<void()> then);

  /// Whether a retired run on this port has not ended yet. Main thread.
  bool holdsPort(std::int64_t port) const;

  /// Waits for every retired run to end, skipping the steps not yet run, and joins the thread.
  void finish();

 private:
  struct Retired {
    std::shared_ptr<ServerRun> run;
    std::int64_t port;
    std::function<void()> then;
  };
  void work();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Retired> queue_;
  std::deque<std::int64_t> heldPorts_;
  bool finishing_ = false;
  std::thread thread_;
};

}  // namespace printagent
