// SPDX-License-Identifier: Apache-2.0
#include "server/WebsocketServerThread.h"

#include <exception>
#include <system_error>

#include "platform/AlternateSignalStack.h"
#include "platform/NotificationNames.h"

namespace printagent {

// Runs one server launch on its own thread and reports how it ended. main() wraps runServer(),
// which launches, records the handle, announces the start and then blocks until the server ends;
// errors and exceptions go to fail(). A stop can come from another thread at any moment, so the
// stop flag and the handle share one mutex. The waiter entered in start() is left once, however
// the run ends.
WebsocketServerThread::WebsocketServerThread(std::int64_t port, ServerEnvironment environment)
    : port_(port),
      environment_(std::make_shared<const ServerEnvironment>(std::move(environment))) {}

WebsocketServerThread::~WebsocketServerThread() {
  requestStop();
  if (thread_.joinable()) thread_.join();
}

void WebsocketServerThread::start() {
  waiter_.enter();
  try {
    thread_ = std::thread([this] { main(); });
  } catch (const std::system_error& error) {
    fail(ServerError{ServerError::Kind::other,
                     std::string("cannot start the server thread: ") + error.what()});
    // main() never ran, so the waiter entered above has to be left here.
    waiter_.leave();
  }
}

std::shared_ptr<LaunchContext> WebsocketServerThread::launchContext() const {
  std::lock_guard lock(mutex_);
  return launchContext_;
}

void WebsocketServerThread::requestStop() {
  std::shared_ptr<LaunchContext> context;
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    context = launchContext_;
  }
  // Called on a copy outside the lock, so a slow stop() does not hold up other users of mutex_.
  if (context) context->stop();
}

bool WebsocketServerThread::stopRequested() const {
  std::lock_guard lock(mutex_);
  return stopRequested_;
}

void WebsocketServerThread::main() {
  const AlternateSignalStack signalStack;  // the crash handler can run after an overflow
  try {
    runServer();
  } catch (const std::exception& error) {
    fail(ServerError{ServerError::Kind::other, std::string("server thread: ") + error.what()});
  } catch (...) {
    fail(ServerError{ServerError::Kind::other, "server thread: unknown failure"});
  }
  waiter_.leave();
}

void WebsocketServerThread::runServer() {
  if (stopRequested()) return;
  auto launched = LaunchContext::launch(port_, environment_);
  if (auto* error = std::get_if<ServerError>(&launched)) {
    fail(*error);
    return;
  }
  auto context = std::get<std::shared_ptr<LaunchContext>>(std::move(launched));
  bool stopNow;
  {
    // Recording the handle and reading the flag under one lock closes the gap with requestStop():
    // a stop before this block shows in the flag, a later one finds the handle.
    std::lock_guard lock(mutex_);
    launchContext_ = context;
    stopNow = stopRequested_;
  }
  if (stopNow) {
    context->stop();
    context->wait();
    return;
  }
  if (environment_->notifications) environment_->notifications->post(kServerStartNotification);
  if (auto error = context->wait()) fail(*error);
}

void WebsocketServerThread::fail(const ServerError& error) {
  // A run that was asked to stop ends quietly.
  if (stopRequested()) return;
  NotificationCenter* notifications = environment_->notifications;
  if (error.kind == ServerError::Kind::launchFailure) {
    if (notifications) notifications->post(kServerLaunchFailureNotification);
    return;
  }
  if (environment_->reportError) environment_->reportError(error.message);
  if (notifications) notifications->post(kServerErrorNotification);
}

}  // namespace printagent
