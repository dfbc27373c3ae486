// SPDX-License-Identifier: Apache-2.0
// Load client for the print endpoint: speaks HTTP upgrade + masked WebSocket frames over
// Asio, against any server of this protocol.
//
//   ws_load small [--host H] [--port P] [--connections N] [--duration S] [--type T] [--pid PID]
//       N connections, each with one job in flight; prints replies/s and p50/p99/max latency.
//   ws_load big [--host H] [--port P] [--size MB] [--frame-size BYTES] [--type T] [--pid PID]
//       one job whose fileContent is MB megabytes of Base64, sent as frames of BYTES (0: one
//       frame); prints the time from the last byte sent to the reply.
//       --file PDF [--url U]: send that file (as Base64) instead of generated text; then
//       wait until the CUPS server (CUPS_SERVER) lists a job titled U and print the time from
//       the reply to that moment.
//       --agent-output FILE: also stop waiting when FILE (the headless agent's standard
//       output) reports the job failed ("Unable to print U"), and say which came first.
//   ws_load jobs --file DOC [--binary 1] [--url U] [--type T] [--pid PID]
//       one job through the job endpoint (/jobs): the document as one binary message, or as
//       Base64 in the request (--binary 0); prints the time from the first byte sent to the
//       "accepted", "queued" (the worker has handed it to CUPS) and "completed" events, and
//       how long after CUPS finished the job (looked at every millisecond) "completed" came.
//   --pid: after the run, prints VmHWM / VmRSS of that process (the server).

#include <cstddef>

#include <cups/cups.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include "platform/Base64.h"

namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

struct Options {
  std::string mode;
  std::string host = "127.0.0.1";
  std::string port = "12212";
  int connections = 32;
  double duration = 5.0;
  double sizeMb = 67.0;
  std::size_t frameSize = 1024 * 1024;
  std::string type = "bench";
  long pid = 0;
  int threads = 1;
  std::string file;
  std::string url = "bench.pdf";
  std::string agentOutput;
  std::string path = "/printer";
  bool binary = true;
};

std::string fileJobText(const Options& options) {
  std::ifstream in(options.file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const std::string encoded = printagent::encodeBase64(bytes);
  return R"({"type":")" + options.type + R"(","url":")" + options.url + R"(","fileContent":")" +
         encoded + R"("})";
}

// True when the CUPS server lists a job (any state) with that title.
bool cupsHasJob(const std::string& title) {
  cups_job_t* jobs = nullptr;
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
  bool found = false;
  for (int i = 0; i < count; ++i) found = found || title == jobs[i].title;
  cupsFreeJobs(count, jobs);
  return found;
}

// True when the agent's standard output, saved in `path`, reports that the job titled `title`
// failed.
bool agentReportsFailure(const std::string& path, const std::string& title) {
  if (path.empty()) return false;
  std::ifstream in(path);
  const std::string needle = "Unable to print " + title + " with";
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) return true;
  }
  return false;
}

std::string encodeFrame(std::uint8_t opcode, std::string_view payload, bool fin) {
  std::string frame;
  frame.reserve(payload.size() + 14);
  frame.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  std::uint64_t size = payload.size();
  if (size <= 125) {
    frame.push_back(static_cast<char>(0x80 | size));
  } else if (size <= 0xFFFF) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(size >> 8));
    frame.push_back(static_cast<char>(size));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(size >> shift));
  }
  const char key[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(key, 4);
  std::size_t start = frame.size();
  frame.append(payload);
  for (std::size_t i = 0; i < payload.size(); ++i) frame[start + i] ^= key[i % 4];
  return frame;
}

std::string jobText(const std::string& type, std::size_t contentSize) {
  std::string text = R"({"type":")" + type + R"(","url":"bench.pdf","fileContent":")";
  std::size_t start = text.size();
  text.resize(start + contentSize);
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < contentSize; ++i) text[start + i] = kAlphabet[(i * 7 + 3) % 64];
  text += R"("})";
  return text;
}

// Connects and upgrades; false on failure. Bytes the server sent right behind its answer
// (a greeting) go to `early` when given, else make the upgrade fail.
bool openSession(tcp::socket& socket, const Options& options, std::string* early = nullptr) {
  asio::error_code error;
  tcp::resolver resolver(socket.get_executor());
  auto endpoints = resolver.resolve(options.host, options.port, error);
  if (error) return false;
  asio::connect(socket, endpoints, error);
  if (error) return false;
  socket.set_option(tcp::no_delay(true), error);
  std::string request = "GET " + options.path + " HTTP/1.1\r\nHost: " + options.host +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\n\r\n";
  asio::write(socket, asio::buffer(request), error);
  if (error) return false;
  asio::streambuf head;
  asio::read_until(socket, head, "\r\n\r\n", error);
  if (error) return false;
  std::string text(asio::buffers_begin(head.data()), asio::buffers_end(head.data()));
  const std::size_t end = text.find("\r\n\r\n") + 4;
  if (early) *early = text.substr(end);
  return text.rfind("HTTP/1.1 101", 0) == 0 && (early || head.size() == end);
}

// Reads one server frame (unmasked) into payload; false on error.
bool readFrame(tcp::socket& socket, std::string& payload) {
  unsigned char header[10];
  asio::error_code error;
  asio::read(socket, asio::buffer(header, 2), error);
  if (error) return false;
  std::uint64_t size = header[1] & 0x7F;
  if (size == 126) {
    asio::read(socket, asio::buffer(header + 2, 2), error);
    size = (std::uint64_t{header[2]} << 8) | header[3];
  } else if (size == 127) {
    asio::read(socket, asio::buffer(header + 2, 8), error);
    size = 0;
    for (int i = 2; i < 10; ++i) size = (size << 8) | header[i];
  }
  if (error) return false;
  payload.resize(size);
  asio::read(socket, asio::buffer(payload), error);
  return !error;
}

void printServerMemory(long pid) {
  if (pid <= 0) return;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM", 0) == 0 || line.rfind("VmRSS", 0) == 0) {
      std::printf("server %s\n", line.c_str());
    }
  }
}

// One connection of the small-job load: write a job, wait for its reply, repeat.
class SmallClient : public std::enable_shared_from_this<SmallClient> {
 public:
  SmallClient(asio::io_context& context, const std::string& frame)
      : socket_(context), frame_(frame) {}
  tcp::socket& socket() { return socket_; }
  std::vector<std::uint32_t>& latencies() { return latencies_; }
  std::uint64_t errors() const { return errors_; }
  void start(Clock::time_point end) {
    end_ = end;
    sendJob();
  }

 private:
  void sendJob() {
    if (Clock::now() >= end_) return;
    sent_ = Clock::now();
    asio::async_write(socket_, asio::buffer(frame_),
                      [self = shared_from_this()](asio::error_code error, std::size_t) {
                        if (error) return self->fail();
                        self->readReply();
                      });
  }
  void readReply() {
    // Replies are short text frames; read until one whole frame is buffered.
    if (have_ >= 2) {
      std::size_t size = static_cast<unsigned char>(buffer_[1]) & 0x7F;
      std::size_t header = 2;
      if (size == 126) {
        header = 4;
        if (have_ >= 4) {
          size = (static_cast<std::size_t>(static_cast<unsigned char>(buffer_[2])) << 8) |
                 static_cast<unsigned char>(buffer_[3]);
        }
      }
      if (have_ >= header && have_ >= header + size) {
        latencies_.push_back(static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent_).count()));
        std::memmove(buffer_, buffer_ + header + size, have_ - header - size);
        have_ -= header + size;
        return sendJob();
      }
    }
    socket_.async_read_some(asio::buffer(buffer_ + have_, sizeof buffer_ - have_),
                            [self = shared_from_this()](asio::error_code error, std::size_t n) {
                              if (error) return self->fail();
                              self->have_ += n;
                              self->readReply();
                            });
  }
  void fail() { ++errors_; }

  tcp::socket socket_;
  const std::string& frame_;
  Clock::time_point end_;
  Clock::time_point sent_;
  char buffer_[4096];
  std::size_t have_ = 0;
  std::vector<std::uint32_t> latencies_;
  std::uint64_t errors_ = 0;
};

int runSmall(const Options& options) {
  std::string frame = encodeFrame(0x1, jobText(options.type, 40), true);
  int threadCount = std::max(1, options.threads);
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  for (int i = 0; i < threadCount; ++i) contexts.push_back(std::make_unique<asio::io_context>(1));
  std::vector<std::shared_ptr<SmallClient>> clients;
  for (int i = 0; i < options.connections; ++i) {
    auto client = std::make_shared<SmallClient>(*contexts[i % threadCount], frame);
    if (!openSession(client->socket(), options)) {
      std::fprintf(stderr, "connection %d: upgrade failed\n", i);
      return 1;
    }
    clients.push_back(client);
  }
  auto end = Clock::now() + std::chrono::milliseconds(static_cast<long>(options.duration * 1000));
  auto started = Clock::now();
  for (auto& client : clients) client->start(end);
  std::vector<std::thread> threads;
  for (auto& context : contexts) threads.emplace_back([&context] { context->run(); });
  for (auto& thread : threads) thread.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - started).count();

  std::vector<std::uint32_t> all;
  std::uint64_t errors = 0;
  for (auto& client : clients) {
    all.insert(all.end(), client->latencies().begin(), client->latencies().end());
    errors += client->errors();
  }
  std::sort(all.begin(), all.end());
  auto at = [&all](double q) {
    return all.empty()
               ? 0.0
               : all[std::min(all.size() - 1, static_cast<std::size_t>(q * all.size()))] / 1000.0;
  };
  std::printf("small: %d connections, %.1f s, %zu replies, %.0f replies/s, errors %llu\n",
              options.connections, elapsed, all.size(), all.size() / elapsed,
              static_cast<unsigned long long>(errors));
  std::printf("latency ms: p50 %.3f  p99 %.3f  max %.3f\n", at(0.5), at(0.99),
              all.empty() ? 0.0 : all.back() / 1000.0);
  printServerMemory(options.pid);
  return errors == 0 ? 0 : 1;
}

int runBig(const Options& options) {
  std::size_t contentSize = static_cast<std::size_t>(options.sizeMb * 1000 * 1000) / 4 * 4;
  std::string message =
      options.file.empty() ? jobText(options.type, contentSize) : fileJobText(options);
  if (!options.file.empty()) contentSize = message.size();
  std::vector<std::string> frames;
  std::size_t frameSize = options.frameSize == 0 ? message.size() : options.frameSize;
  for (std::size_t offset = 0; offset < message.size(); offset += frameSize) {
    std::size_t size = std::min(frameSize, message.size() - offset);
    frames.push_back(encodeFrame(offset == 0 ? 0x1 : 0x0,
                                 std::string_view(message).substr(offset, size),
                                 offset + size == message.size()));
  }
  std::string().swap(message);

  asio::io_context context;
  tcp::socket socket(context);
  if (!openSession(socket, options)) {
    std::fprintf(stderr, "upgrade failed\n");
    return 1;
  }
  auto started = Clock::now();
  asio::error_code error;
  for (const auto& frame : frames) {
    asio::write(socket, asio::buffer(frame), error);
    if (error) {
      std::fprintf(stderr, "write failed: %s\n", error.message().c_str());
      return 1;
    }
  }
  auto lastByte = Clock::now();
  std::string reply;
  if (!readFrame(socket, reply)) {
    std::fprintf(stderr, "no reply\n");
    return 1;
  }
  auto replied = Clock::now();
  std::printf(
      "big: %.1f MB of Base64 in %zu frames, sent in %.1f ms, reply %.2f ms after the "
      "last byte: %s\n",
      contentSize / 1e6, frames.size(),
      std::chrono::duration<double, std::milli>(lastByte - started).count(),
      std::chrono::duration<double, std::milli>(replied - lastByte).count(), reply.c_str());
  if (!options.file.empty()) {
    const auto deadline = replied + std::chrono::seconds(300);
    bool listed = false;
    bool failed = false;
    while (!(listed = cupsHasJob(options.url)) &&
           !(failed = agentReportsFailure(options.agentOutput, options.url)) &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("%s %.1f ms after the reply\n",
                listed   ? "CUPS lists the job"
                : failed ? "the agent reports the job failed"
                         : "nothing happened",
                std::chrono::duration<double, std::milli>(Clock::now() - replied).count());
  }
  printServerMemory(options.pid);
  return 0;
}

// The value of "member":NUMBER in a JSON text, or -1.
long jsonNumber(const std::string& text, const std::string& member) {
  const std::size_t at = text.find("\"" + member + "\":");
  return at == std::string::npos ? -1 : std::atol(text.c_str() + at + member.size() + 3);
}

// The CUPS state of job `id` (9 completed), or 0.
int cupsJobState(int id) {
  cups_job_t* jobs = nullptr;
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
  int state = 0;
  for (int i = 0; i < count; ++i) {
    if (jobs[i].id == id) state = jobs[i].state;
  }
  cupsFreeJobs(count, jobs);
  return state;
}

int runJobs(Options options) {
  options.path = "/jobs";
  std::ifstream in(options.file, std::ios::binary);
  const std::string document((std::istreambuf_iterator<char>(in)), {});
  if (document.empty()) {
    std::fprintf(stderr, "jobs: --file must name a readable document\n");
    return 2;
  }
  std::string submit =
      R"({"op":"submit","id":"bench","type":")" + options.type + R"(","url":")" + options.url + '"';
  std::vector<std::string> frames;
  if (options.binary) {
    frames.push_back(encodeFrame(0x1, submit + R"(,"binary":true})", true));
    frames.push_back(encodeFrame(0x2, document, true));
  } else {
    frames.push_back(encodeFrame(
        0x1, submit + R"(,"document":")" + printagent::encodeBase64(document) + "\"}", true));
  }
  std::size_t sent = 0;
  for (const auto& frame : frames) sent += frame.size();

  asio::io_context context;
  tcp::socket socket(context);
  std::string event;
  std::string early;
  // The greeting may have come with the answer to the upgrade.
  if (!openSession(socket, options, &early) || (early.empty() && !readFrame(socket, event))) {
    std::fprintf(stderr, "upgrade failed\n");
    return 1;
  }
  const auto started = Clock::now();
  asio::error_code error;
  for (const auto& frame : frames) asio::write(socket, asio::buffer(frame), error);
  if (error) {
    std::fprintf(stderr, "write failed: %s\n", error.message().c_str());
    return 1;
  }
  const auto lastByte = Clock::now();
  std::optional<Clock::time_point> accepted, queued, completed;
  std::atomic<long> cupsJob{-1};
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> cupsDone{0};  // steady clock ticks when CUPS showed it completed
  std::thread watcher([&] {
    while (!stop) {
      const long id = cupsJob;
      if (id > 0 && cupsJobState(static_cast<int>(id)) == IPP_JSTATE_COMPLETED) {
        cupsDone = Clock::now().time_since_epoch().count();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  while (!completed && readFrame(socket, event)) {
    const auto now = Clock::now();
    if (event.find("\"state\":\"accepted\"") != std::string::npos) accepted = now;
    if (event.find("\"state\":\"queued\"") != std::string::npos && !queued) {
      queued = now;
      cupsJob = jsonNumber(event, "cupsJobId");
    }
    if (event.find("\"state\":\"completed\"") != std::string::npos) completed = now;
    if (event.find("\"state\":\"failed\"") != std::string::npos ||
        event.find("\"state\":\"refused\"") != std::string::npos) {
      std::fprintf(stderr, "jobs: %s\n", event.c_str());
      break;
    }
  }
  stop = true;
  watcher.join();
  const auto ms = [&](std::optional<Clock::time_point> at) {
    return at ? std::chrono::duration<double, std::milli>(*at - started).count() : -1.0;
  };
  std::printf("jobs: %.1f MB document as %s (%.1f MB on the wire), sent in %.1f ms\n",
              document.size() / 1e6, options.binary ? "a binary message" : "Base64", sent / 1e6,
              std::chrono::duration<double, std::milli>(lastByte - started).count());
  std::printf(
      "  accepted %.1f ms (%.2f GB/s of document), queued at CUPS %.1f ms, "
      "completed %.1f ms\n",
      ms(accepted), accepted ? document.size() / 1e6 / ms(accepted) : 0.0, ms(queued),
      ms(completed));
  if (completed && cupsDone.load() != 0) {
    const Clock::time_point done{Clock::duration(cupsDone.load())};
    std::printf("  \"completed\" came %.1f ms after CUPS showed the job completed\n",
                std::chrono::duration<double, std::milli>(*completed - done).count());
  }
  printServerMemory(options.pid);
  return completed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (argc < 2) {
    std::fprintf(stderr, "usage: ws_load small|big [options]; see the top of bench/ws_load.cpp\n");
    return 2;
  }
  options.mode = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--host")
      options.host = value;
    else if (name == "--port")
      options.port = value;
    else if (name == "--connections")
      options.connections = std::atoi(value);
    else if (name == "--duration")
      options.duration = std::atof(value);
    else if (name == "--size")
      options.sizeMb = std::atof(value);
    else if (name == "--frame-size")
      options.frameSize = std::strtoull(value, nullptr, 10);
    else if (name == "--type")
      options.type = value;
    else if (name == "--pid")
      options.pid = std::atol(value);
    else if (name == "--threads")
      options.threads = std::atoi(value);
    else if (name == "--file")
      options.file = value;
    else if (name == "--url")
      options.url = value;
    else if (name == "--agent-output")
      options.agentOutput = value;
    else if (name == "--binary")
      options.binary = std::atoi(value) != 0;
    else {
      std::fprintf(stderr, "unknown option %s\n", name.c_str());
      return 2;
    }
  }
  if (options.mode == "small") return runSmall(options);
  if (options.mode == "big") return runBig(options);
  if (options.mode == "jobs") return runJobs(options);
  std::fprintf(stderr, "unknown mode %s\n", options.mode.c_str());
  return 2;
}
