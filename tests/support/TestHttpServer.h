// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace printagent::test {

/// A one-thread HTTP/1.1 server on 127.0.0.1 for tests: records every request and answers
/// each with what the responder returns, then closes the connection.
class TestHttpServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };
  struct Response {
    int status = 200;
    std::string body;
  };
  using Responder = std::function<Response(const Request&)>;

  explicit TestHttpServer(Responder responder) : responder_(std::move(responder)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the kernel picks a free one, which getsockname() reads back.
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 16);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The thread starts last, when the listener and port are set. Clients may connect even before
    // it runs, since listen() already queues them.
    thread_ = std::thread([this] { run(); });
  }

  ~TestHttpServer() {
    // run() sees the flag after its current poll or request. The listener is closed only after the
    // join, so the thread does not use a closed descriptor.
    stopping_ = true;
    thread_.join();
    close(listener_);
  }

  std::uint16_t port() const { return port_; }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  /// Waits up to `seconds` until `count` requests have arrived.
  bool waitForRequests(std::size_t count, int seconds = 10) const {
    std::unique_lock lock(mutex_);
    // Requests are never removed, so `count` is the total since the server started, not the number
    // of new ones.
    return arrived_.wait_for(lock, std::chrono::seconds(seconds),
                             [&] { return requests_.size() >= count; });
  }

 private:
  void run() {
    while (!stopping_) {
      pollfd fd{listener_, POLLIN, 0};
      // The 50 ms limit lets the loop look at stopping_ even when no client connects.
      if (poll(&fd, 1, 50) <= 0) continue;
      const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      // One connection is answered fully before the next is accepted; later ones wait in the
      // listen queue.
      serve(connection);
      close(connection);
    }
  }

  void serve(int connection) {
    std::string data;
    std::size_t headerEnd = std::string::npos;
    char buffer[4096];
    // A read may end anywhere, even inside the blank line, so the whole text is searched again
    // after each one.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      data.append(buffer, static_cast<std::size_t>(got));
    }
    Request request;
    std::size_t lineEnd = data.find("\r\n");
    const std::string requestLine = data.substr(0, lineEnd);
    const std::size_t space1 = requestLine.find(' ');
    const std::size_t space2 = requestLine.find(' ', space1 + 1);
    request.method = requestLine.substr(0, space1);
    // In "POST /jobs HTTP/1.1" the spaces are at 4 and 10, so the path is the 5 characters from
    // index 5.
    request.path = requestLine.substr(space1 + 1, space2 - space1 - 1);
    std::size_t position = lineEnd + 2;
    // The last header's line break starts at headerEnd, so its search still succeeds and position
    // then passes headerEnd, ending the loop.
    while (position < headerEnd) {
      lineEnd = data.find("\r\n", position);
      const std::string line = data.substr(position, lineEnd - position);
      const std::size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      // A repeated header replaces the earlier value.
      request.headers[name] = value;
      position = lineEnd + 2;
    }
    const std::size_t length =
        request.headers.count("content-length") ? std::stoul(request.headers["content-length"]) : 0;
    // Part of the body may have come with the headers; the loop below reads the rest up to
    // Content-Length. Without that header nothing more is read.
    request.body = data.substr(headerEnd + 4);
    while (request.body.size() < length) {
      const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      request.body.append(buffer, static_cast<std::size_t>(got));
    }
    // The responder runs on the server's thread without the mutex, so it may call requests(),
    // which does not yet include this request.
    const Response response = responder_(request);
    {
      std::lock_guard lock(mutex_);
      // The request is recorded before the reply is sent, so a client that has its answer can
      // already find it in requests().
      requests_.push_back(request);
    }
    arrived_.notify_all();
    const std::string reply = "HTTP/1.1 " + std::to_string(response.status) +
                              " Answer\r\nContent-Length: " + std::to_string(response.body.size()) +
                              "\r\nConnection: close\r\n\r\n" + response.body;
    // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would by
    // default end the test process.
    send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  Responder responder_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  // Written by the destroying thread and read by the server thread, hence atomic.
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace printagent::test
