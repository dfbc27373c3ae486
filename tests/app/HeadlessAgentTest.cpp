#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "NotificationRecorder.h"
#include "support/TempDir.h"
#include "support/WebSocketTestClient.h"

namespace printagent {
namespace {

std::uint16_t freePort() {
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin6_port);
}

// The agent binary started headless with a settings file, its standard output on a pipe.
class AgentProcess {
 public:
  AgentProcess(const std::filesystem::path& settings, const std::filesystem::path& stateHome) {
    int pipeFds[2];
    EXPECT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(pipeFds[1], STDOUT_FILENO);
      unsetenv("DBUS_SESSION_BUS_ADDRESS");  // notifications as lines on standard output
      setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
      execl(PRINT_AGENT_BINARY, PRINT_AGENT_BINARY, "--headless", "--settings", settings.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeFds[1]);
    output_ = pipeFds[0];
  }

  ~AgentProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(output_);
  }

  /// The next line of standard output; nothing after 10 s or at end of output.
  std::optional<std::string> nextLine() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd fd{output_, POLLIN, 0};
      if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char chunk[512];
      const ssize_t got = read(output_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  /// Sends the signal and returns the exit status, or -1 when it did not exit normally.
  int stop(int signal) {
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string buffer_;
};

TEST(HeadlessAgentTest, PrintsStatusAndPrintFailureAndStopsOnSignal) {
  const bool haveCups = std::getenv("CUPS_SERVER") != nullptr;
  if (!haveCups && test::runningOnCi()) FAIL() << "CUPS_SERVER is not set";

  test::TempDir dir;
  const std::uint16_t port = freePort();
  nlohmann::json settings = {{"ServerPort", port}};
  if (haveCups) settings["Printers"] = {{"receipt", {{"Name", "Office"}}}};
  std::ofstream(dir / "settings.json") << settings.dump();

  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    AgentProcess agent(dir / "settings.json", dir.path());
    const std::string running = "Print server running on port " + std::to_string(port);
    EXPECT_EQ(agent.nextLine(), running);
    EXPECT_EQ(agent.nextLine(),
              "Print server: Print server has been started on port " + std::to_string(port) + ".");

    if (haveCups && signal == SIGTERM) {
      test::WebSocketTestClient client;
      ASSERT_TRUE(client.connect("127.0.0.1", port));
      ASSERT_EQ(client.upgrade()->status, 101);
      // Not Base64: accepted for the configured type, then fails on the main thread.
      client.sendText(R"({"type":"receipt","url":"report.pdf","fileContent":"not base64!"})");
      const auto reply = client.readFrame();
      ASSERT_TRUE(reply);
      EXPECT_EQ(nlohmann::json::parse(reply->payload)["status"], 0);
      EXPECT_EQ(agent.nextLine(), "Printing failed: Unable to print report.pdf with Office");
    }
    EXPECT_EQ(agent.stop(signal), 0);
  }
}

}  // namespace
}  // namespace printagent
