// SPDX-License-Identifier: Apache-2.0
// The ceiling under the large-document benchmarks: how fast this machine moves bytes over
// loopback TCP between two processes that do nothing else (the receiver reads into memory that
// is already present, as large as it can). An agent that ingests a document cannot go faster.
//
//   tcp_ceiling [MB] [runs]   (default 50 MB, 3 runs)

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double runOnce(std::size_t size) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("tcp_ceiling: listen");
    std::exit(1);
  }
  std::vector<char> buffer(size, 1);  // written once: every page is present
  int ready[2];
  if (pipe(ready) != 0) std::exit(1);
  const pid_t receiver = fork();
  if (receiver == 0) {
    const int peer = accept(listener, nullptr, nullptr);
    std::size_t received = 0;
    while (received < size) {
      const ssize_t got = recv(peer, buffer.data() + received, size - received, 0);
      if (got <= 0) std::_Exit(1);
      received += static_cast<std::size_t>(got);
    }
    const char done = 1;
    if (write(ready[1], &done, 1) != 1) std::_Exit(1);
    std::_Exit(0);
  }
  const int sender = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::exit(1);
  const auto started = Clock::now();
  for (std::size_t sent = 0; sent < size;) {
    const ssize_t put = send(sender, buffer.data() + sent, size - sent, 0);
    if (put <= 0) std::exit(1);
    sent += static_cast<std::size_t>(put);
  }
  char done = 0;
  if (read(ready[0], &done, 1) != 1) std::exit(1);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  waitpid(receiver, nullptr, 0);
  close(sender);
  close(listener);
  close(ready[0]);
  close(ready[1]);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 50.0;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const auto size = static_cast<std::size_t>(megabytes * 1e6);
  for (int run = 0; run < runs; ++run) {
    const double seconds = runOnce(size);
    std::printf("loopback TCP: %.1f MB in %.1f ms, %.2f GB/s\n", size / 1e6, seconds * 1e3,
                size / seconds / 1e9);
  }
  return 0;
}
