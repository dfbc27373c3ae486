// SPDX-License-Identifier: Apache-2.0
// Floods a running print server (the agent or ws_server) and prints what it costs others.
//
//   ws_flood silent [--host H] [--port P] [--silent N] [--type T]
//       opens N connections that never send a byte, then times how long a new client takes
//       to be served (upgrade and the reply to one job), retrying when it is turned away.
//   ws_flood jobs [--host H] [--port P] [--clients N] [--size MB | --file PDF] [--type T]
//                 [--pid PID]
//       N clients connect, then all send one job at the same moment (MB megabytes of Base64,
//       or the PDF file); prints when the last reply came, the replies, and the peak and
//       current resident memory (VmHWM, VmRSS) of process PID (the agent).

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/Base64.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string mode;
  std::string host = "127.0.0.1";
  std::string port = "12212";
  int silent = 1100;
  int clients = 40;
  double sizeMb = 40.0;
  std::string file;
  std::string type = "bench";
  long pid = 0;
};

// A connected TCP socket, or -1.
int connectTo(const Options& options) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(options.host.c_str(), options.port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* entry = found; entry && fd < 0; entry = entry->ai_next) {
    fd = ::socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
    if (fd >= 0 && ::connect(fd, entry->ai_addr, entry->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd >= 0) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until `buffer` holds `size` bytes; false on close, error or after `timeoutMs`.
bool readTo(int fd, std::string& buffer, std::size_t size, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char chunk[16 * 1024];
  while (buffer.size() < size) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd entry{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) return false;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

// Sends the upgrade request and reads the answer's head; true on 101.
bool upgrade(int fd, const Options& options, int timeoutMs) {
  const std::string request = "GET /printer HTTP/1.1\r\nHost: " + options.host +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n\r\n";
  if (!sendAll(fd, request)) return false;
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!readTo(fd, head, head.size() + 1, timeoutMs)) return false;
  }
  return head.rfind("HTTP/1.1 101", 0) == 0;
}

std::string maskedTextFrame(std::string_view payload) {
  std::string frame;
  frame.reserve(payload.size() + 14);
  frame.push_back(static_cast<char>(0x81));
  const std::uint64_t size = payload.size();
  if (size <= 125) {
    frame.push_back(static_cast<char>(0x80 | size));
  } else if (size <= 0xFFFF) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(size >> 8));
    frame.push_back(static_cast<char>(size & 0xFF));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(size >> shift));
  }
  const char key[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(key, 4);
  const std::size_t start = frame.size();
  frame.append(payload);
  for (std::size_t i = 0; i < payload.size(); ++i) frame[start + i] ^= key[i % 4];
  return frame;
}

// Reads one server text frame (unmasked, length below 64 KiB); empty on failure.
std::string readReply(int fd, int timeoutMs) {
  std::string buffer;
  if (!readTo(fd, buffer, 2, timeoutMs)) return {};
  std::size_t size = static_cast<unsigned char>(buffer[1]) & 0x7F;
  std::size_t header = 2;
  if (size == 126) {
    header = 4;
    if (!readTo(fd, buffer, 4, timeoutMs)) return {};
    size = (static_cast<std::size_t>(static_cast<unsigned char>(buffer[2])) << 8) |
           static_cast<unsigned char>(buffer[3]);
  }
  if (!readTo(fd, buffer, header + size, timeoutMs)) return {};
  if ((static_cast<unsigned char>(buffer[0]) & 0x0F) != 0x1) return "<frame " + buffer + ">";
  return buffer.substr(header, size);
}

std::string jobText(const Options& options, const std::string& url, const std::string& content) {
  return R"({"type":")" + options.type + R"(","url":")" + url + R"(","fileContent":")" + content +
         R"("})";
}

void raiseOpenFileLimit(std::size_t wanted) {
  rlimit limits{};
  if (::getrlimit(RLIMIT_NOFILE, &limits) != 0 || limits.rlim_cur >= wanted) return;
  limits.rlim_cur = std::min<rlim_t>(limits.rlim_max, wanted);
  ::setrlimit(RLIMIT_NOFILE, &limits);
}

void printServerMemory(long pid) {
  if (pid <= 0) return;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM", 0) == 0 || line.rfind("VmRSS", 0) == 0) {
      std::printf("server %s\n", line.c_str());
    }
  }
}

int runSilent(const Options& options) {
  raiseOpenFileLimit(static_cast<std::size_t>(options.silent) + 256);
  const auto opening = Clock::now();
  std::vector<int> silent;
  for (int i = 0; i < options.silent; ++i) {
    const int fd = connectTo(options);
    if (fd < 0) {
      std::fprintf(stderr, "silent connection %d: %s\n", i, std::strerror(errno));
      break;
    }
    silent.push_back(fd);
  }
  const auto started = Clock::now();
  int attempts = 0;
  bool served = false;
  std::string reply;
  while (!served && Clock::now() - started < std::chrono::seconds(120)) {
    ++attempts;
    const int fd = connectTo(options);
    if (fd >= 0 && upgrade(fd, options, 2000)) {
      served = sendAll(fd, maskedTextFrame(jobText(options, "flood.pdf", ""))) &&
               !(reply = readReply(fd, 5000)).empty();
    }
    if (fd >= 0) ::close(fd);
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const double opened = std::chrono::duration<double>(started - opening).count();
  std::printf(
      "silent: %zu connections that never send, opened in %.2f s; a new client %s "
      "%.2f s later (%d attempts)%s%s\n",
      silent.size(), opened, served ? "was served" : "was NOT served", seconds, attempts,
      served ? ": " : "", reply.c_str());
  for (int fd : silent) ::close(fd);
  return served ? 0 : 1;
}

int runJobs(const Options& options) {
  std::string content;
  if (!options.file.empty()) {
    std::ifstream in(options.file, std::ios::binary);
    content = printagent::encodeBase64(std::string((std::istreambuf_iterator<char>(in)), {}));
  } else {
    content.assign(static_cast<std::size_t>(options.sizeMb * 1000 * 1000) / 4 * 4, 'A');
  }
  const int count = options.clients;
  std::vector<int> fds(static_cast<std::size_t>(count), -1);
  for (int i = 0; i < count; ++i) {
    fds[i] = connectTo(options);
    if (fds[i] < 0 || !upgrade(fds[i], options, 5000)) {
      std::fprintf(stderr, "client %d: no session\n", i);
      return 1;
    }
  }
  std::vector<std::string> replies(static_cast<std::size_t>(count));
  std::vector<double> seconds(static_cast<std::size_t>(count));
  std::barrier start(count + 1);
  Clock::time_point started;
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      // Each client builds its own frame before the start: the sends overlap.
      const std::string frame =
          maskedTextFrame(jobText(options, "flood-" + std::to_string(i) + ".pdf", content));
      start.arrive_and_wait();
      if (sendAll(fds[i], frame)) replies[i] = readReply(fds[i], 600'000);
      seconds[i] = std::chrono::duration<double>(Clock::now() - started).count();
    });
  }
  started = Clock::now();
  start.arrive_and_wait();
  for (auto& thread : threads) thread.join();
  for (int fd : fds) ::close(fd);

  std::map<std::string, int> counts;
  for (const auto& reply : replies) ++counts[reply.empty() ? "<no reply>" : reply];
  std::printf("jobs: %d clients, %.1f MB of Base64 each; first reply %.2f s, last %.2f s\n", count,
              content.size() / 1e6, *std::min_element(seconds.begin(), seconds.end()),
              *std::max_element(seconds.begin(), seconds.end()));
  for (const auto& [reply, n] : counts) std::printf("  %d x %s\n", n, reply.c_str());
  printServerMemory(options.pid);
  return counts.size() == 1 && !replies.front().empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (argc < 2) {
    std::fprintf(stderr, "usage: ws_flood silent|jobs [options]; see bench/ws_flood.cpp\n");
    return 2;
  }
  options.mode = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--host") {
      options.host = value;
    } else if (name == "--port") {
      options.port = value;
    } else if (name == "--silent") {
      options.silent = std::atoi(value);
    } else if (name == "--clients") {
      options.clients = std::atoi(value);
    } else if (name == "--size") {
      options.sizeMb = std::atof(value);
    } else if (name == "--file") {
      options.file = value;
    } else if (name == "--type") {
      options.type = value;
    } else if (name == "--pid") {
      options.pid = std::atol(value);
    } else {
      std::fprintf(stderr, "unknown option %s\n", name.c_str());
      return 2;
    }
  }
  if (options.mode == "silent") return runSilent(options);
  if (options.mode == "jobs") return runJobs(options);
  std::fprintf(stderr, "unknown mode %s\n", options.mode.c_str());
  return 2;
}
