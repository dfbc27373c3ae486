// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace printagent::test {

/// A TCP port that was free a moment ago (bound to port 0, then released).
std::uint16_t freeTcpPort();

/// The real print-agent binary run as a child process, its standard output collected line by
/// line. The child is killed (SIGKILL) on destruction if it still runs.
class AgentProcess {
 public:
  /// Starts PRINT_AGENT_BINARY with the arguments; extra "NAME=value" entries are added to
  /// the environment. Throws std::runtime_error when the process cannot be started.
  explicit AgentProcess(std::vector<std::string> arguments,
                        std::vector<std::string> extraEnvironment = {});
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  pid_t pid() const { return pid_; }

  /// Waits until a line of standard output contains `text` (lines seen earlier count);
  /// returns that line, or nothing on time-out.
  std::optional<std::string> waitForLine(
      const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  /// Every complete line printed so far.
  std::vector<std::string> lines() const;

  /// Sends a signal (SIGTERM by default) and waits for the exit; returns the exit status
  /// (or 128 + signal number), or nothing when the process did not end in time.
  std::optional<int> stop(int signal = 15,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  void readOutput(int fd);

  pid_t pid_ = -1;
  bool exited_ = false;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::string partial_;
};

}  // namespace printagent::test
