// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/NotificationCenter.h"
#include "server/ServerEnvironment.h"
#include "server/WebsocketServerThread.h"

namespace printagent {

/// One print server run as the application holds it: the server thread, and the gate through
/// which the thread's announcements reach the application's notification centre. Once the run
/// is closed (replaced by a restart) nothing it posts gets through.
class ServerRun {
 public:
  /// `gate` is held while an announcement is forwarded and while the run is closed.
  ServerRun(std::int64_t port, ServerEnvironment environment, std::mutex& gate);
  ~ServerRun();
  ServerRun(const ServerRun&) = delete;
  ServerRun& operator=(const ServerRun&) = delete;

  WebsocketServerThread& thread() { return *thread_; }
  const WebsocketServerThread& thread() const { return *thread_; }

  /// Stops forwarding announcements. The caller holds the gate.
  void closeHoldingGate() { open_ = false; }
  /// Whether announcements still get through. The caller holds the gate.
  bool isOpenHoldingGate() const { return open_; }

 private:
  NotificationCenter* target_;
  std::mutex& gate_;
  bool open_ = true;
  NotificationCenter announcements_;
  std::unique_ptr<WebsocketServerThread> thread_;
};

}  // namespace printagent
