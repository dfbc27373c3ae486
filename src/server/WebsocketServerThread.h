// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/CompletionGroup.h"
#include "server/LaunchContext.h"
#include "server/ServerEnvironment.h"

namespace printagent {

/// One run of the print server on a thread of its own: launches the server on `port`,
/// posts "QZServerStart", then blocks until the server ends; a launch failure posts
/// "QZServerLaunchFailure", any other error goes to reportError and posts "QZServerError".
/// Started once; a restart makes a new object.
class WebsocketServerThread {
 public:
  WebsocketServerThread(std::int64_t port, ServerEnvironment environment);
  /// requestStop(), then joins the thread.
  ~WebsocketServerThread();
  WebsocketServerThread(const WebsocketServerThread&) = delete;
  WebsocketServerThread& operator=(const WebsocketServerThread&) = delete;

  /// Enters waiter(), then starts the thread; the waiter is left when the thread's work is
  /// done. Called once, on the main thread.
  void start();

  std::int64_t port() const { return port_; }
  /// The options this run was made with. Any thread.
  const ServerOptions& options() const { return environment_->options; }

  /// The handle of the launched server; absent until a successful launch, kept afterwards.
  /// Any thread.
  std::shared_ptr<LaunchContext> launchContext() const;

  CompletionGroup& waiter() { return waiter_; }

  /// Ends this run without any announcement: stops the server through its handle, or, while
  /// still launching, makes the thread stop it right after recording the handle. Any thread.
  void requestStop();

 private:
  void main();
  void runServer();
  void fail(const ServerError& error);
  bool stopRequested() const;

  const std::int64_t port_;
  std::shared_ptr<const ServerEnvironment> environment_;
  CompletionGroup waiter_;
  std::thread thread_;

  mutable std::mutex mutex_;  // guards launchContext_ and stopRequested_
  std::shared_ptr<LaunchContext> launchContext_;
  bool stopRequested_ = false;
};

}  // namespace printagent
