// SPDX-License-Identifier: Apache-2.0
// A print server alone, for load tests: serves /printer on --port (default 12212; 0 picks
// one) with --workers threads (default: as many as the agent uses); jobs of type "bench" are
// accepted and their work dropped on the main queue. Prints "port N pid P" once listening;
// runs until SIGINT or SIGTERM.

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "platform/RunLoopMainQueue.h"
#include "server/LaunchContext.h"
#include "server/ServerEnvironment.h"
#include "server/ServerOptions.h"

using namespace printagent;

int main(int argc, char** argv) {
  long port = 12212;
  unsigned workers = defaultWorkerThreads();
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    if (name == "--port") port = std::atol(argv[i + 1]);
    if (name == "--workers") workers = static_cast<unsigned>(std::atoi(argv[i + 1]));
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  RunLoopMainQueue queue;
  auto environment = std::make_shared<ServerEnvironment>();
  environment->options.workerThreads = workers;
  environment->handoff.mainQueue = &queue;
  environment->handoff.prepare =
      [](std::string_view type, std::string url, printagent::JobDocument fileContent,
         PrintBudget::Reservation reservation) -> PrintHandoff::PrintWork {
    if (type != "bench") return {};
    return [url = std::move(url), fileContent = std::move(fileContent),
            reservation = std::move(reservation)] {};
  };
  auto launched = LaunchContext::launch(port, environment);
  if (auto* error = std::get_if<ServerError>(&launched)) {
    std::fprintf(stderr, "launch failed: %s\n", error->message.c_str());
    return 1;
  }
  auto server = std::get<std::shared_ptr<LaunchContext>>(launched);
  std::printf("port %u pid %ld\n", server->port(), static_cast<long>(getpid()));
  std::fflush(stdout);

  std::thread signalWaiter([&] {
    int received = 0;
    sigwait(&signals, &received);
    queue.stop();
  });
  queue.run();
  signalWaiter.join();
  server->stop();
  server->wait();
  return 0;
}
