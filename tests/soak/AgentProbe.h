// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace printagent::test {

// Header-only: tests/<layer>/ holds test programs, one per file.

/// What the soak and fault tests read of a running agent and of the CUPS output folder.
class AgentProbe {
 public:
  /// Open file descriptors of the process (entries of /proc/PID/fd); 0 when unreadable.
  static std::size_t openDescriptors(pid_t pid);
  /// Resident memory of the process in KiB (VmRSS); 0 when unreadable.
  static std::size_t residentKiB(pid_t pid);
  /// Waits until the process has at most `limit` descriptors open; the last count seen.
  static std::size_t waitForDescriptorsAtMost(pid_t pid, std::size_t limit,
                                              std::chrono::milliseconds timeout);
  /// Waits until the process has at least `count` descriptors open; the last count seen.
  static std::size_t waitForDescriptorsAtLeast(pid_t pid, std::size_t count,
                                               std::chrono::milliseconds timeout);

  /// Title -> number of jobs of that title that the test backend wrote to `out`
  /// (<printer>-<job>.pdf with its .txt), for titles starting with `prefix`.
  static std::map<std::string, int> jobTitles(const std::filesystem::path& out,
                                              const std::string& prefix);

  /// Ends a process that is not our child (SIGTERM), waiting until it is gone or a zombie.
  static bool terminate(pid_t pid, std::chrono::milliseconds timeout);

 private:
  template <typename Done>
  static std::size_t waitForDescriptors(pid_t pid, Done done, std::chrono::milliseconds timeout);
};

inline std::size_t AgentProbe::openDescriptors(pid_t pid) {
  std::error_code error;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    ++count;
  }
  return count;
}

inline std::size_t AgentProbe::residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

template <typename Done>
std::size_t AgentProbe::waitForDescriptors(pid_t pid, Done done,
                                           std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t count = openDescriptors(pid);
  while (!done(count) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    count = openDescriptors(pid);
  }
  return count;
}

inline std::size_t AgentProbe::waitForDescriptorsAtMost(pid_t pid, std::size_t limit,
                                                        std::chrono::milliseconds timeout) {
  return waitForDescriptors(
      pid, [limit](std::size_t count) { return count <= limit; }, timeout);
}

inline std::size_t AgentProbe::waitForDescriptorsAtLeast(pid_t pid, std::size_t count,
                                                         std::chrono::milliseconds timeout) {
  return waitForDescriptors(
      pid, [count](std::size_t open) { return open >= count; }, timeout);
}

inline std::map<std::string, int> AgentProbe::jobTitles(const std::filesystem::path& out,
                                                        const std::string& prefix) {
  std::map<std::string, int> titles;
  std::error_code error;
  for (std::filesystem::directory_iterator it(out, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().extension() != ".pdf") continue;
    std::ifstream meta(std::filesystem::path(it->path()).replace_extension(".txt"));
    for (std::string line; std::getline(meta, line);) {
      if (line.rfind("title=", 0) == 0 && line.compare(6, prefix.size(), prefix) == 0) {
        ++titles[line.substr(6)];
      }
    }
  }
  return titles;
}

inline bool AgentProbe::terminate(pid_t pid, std::chrono::milliseconds timeout) {
  if (::kill(pid, SIGTERM) != 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), {});
    const auto close = content.rfind(')');
    if (content.empty() || (close != std::string::npos && content.compare(close + 2, 1, "Z") == 0))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace printagent::test
