// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/TempDir.h"

namespace printagent::test {

/// The private test bus (PRINT_AGENT_TEST_BUS_ADDRESS), or nothing.
inline std::optional<std::string> testBusAddress() {
  const char* address = std::getenv("PRINT_AGENT_TEST_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return std::nullopt;
  return std::string(address);
}

/// True on CI, where a missing test service is a failure rather than a reason to skip.
inline bool runningOnCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

/// tests/support/notification_server.py on the test bus: records each Notify call.
class NotificationRecorder {
 public:
  /// What the server announces of itself.
  struct Options {
    /// Announce the "body-markup" capability: the server reads bodies as markup.
    bool bodyMarkup = false;
  };

  explicit NotificationRecorder(const std::string& busAddress)
      : NotificationRecorder(busAddress, Options{}) {}

  NotificationRecorder(const std::string& busAddress, Options options)
      : busAddress_(busAddress), record_(dir_ / "notifications.jsonl") {
    const std::string script =
        std::string(PRINT_AGENT_SOURCE_DIR) + "/tests/support/notification_server.py";
    pid_ = fork();
    if (pid_ == 0) {
      execl("/usr/bin/python3", "python3", script.c_str(), busAddress.c_str(), record_.c_str(),
            options.bodyMarkup ? "--body-markup" : static_cast<char*>(nullptr),
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  ~NotificationRecorder() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  /// Waits until the server owns its name (it then creates the record file).
  bool waitUntilReady() const {
    for (int i = 0; i < 200; ++i) {
      if (std::filesystem::exists(record_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  std::vector<nlohmann::json> records() const {
    std::vector<nlohmann::json> result;
    std::ifstream stream(record_);
    std::string line;
    while (std::getline(stream, line)) {
      if (!line.empty()) result.push_back(nlohmann::json::parse(line));
    }
    return result;
  }

  /// Waits up to 10 s for `count` records.
  std::vector<nlohmann::json> waitForRecords(std::size_t count) const {
    for (int i = 0; i < 400; ++i) {
      auto result = records();
      if (result.size() >= count) return result;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return records();
  }

  /// How often the server was asked for its capabilities.
  std::size_t capabilityQueries() const {
    std::ifstream stream(record_.string() + ".capabilities");
    std::size_t count = 0;
    std::string line;
    while (std::getline(stream, line)) count += !line.empty();
    return count;
  }

  /// Makes the server emit ActionInvoked(id, action).
  void invokeAction(std::uint32_t id, const std::string& action) const {
    call("InvokeAction uint32:" + std::to_string(id) + " string:" + action);
  }

  /// Makes the server emit NotificationClosed(id, dismissed).
  void close(std::uint32_t id) const { call("Close uint32:" + std::to_string(id)); }

 private:
  void call(const std::string& methodAndArguments) const {
    const std::string command =
        "dbus-send --bus='" + busAddress_ +
        "' --print-reply --dest=org.freedesktop.Notifications "
        "/org/freedesktop/Notifications org.printagent.NotificationRecorder." +
        methodAndArguments + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  TempDir dir_;
  std::string busAddress_;
  std::filesystem::path record_;
  pid_t pid_ = -1;
};

}  // namespace printagent::test
