// SPDX-License-Identifier: Apache-2.0
#include "support/AgentProcess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

// Runs the binary in the background while a test watches its standard output. The constructor
// spawns the child with a pipe and starts a reader thread, which cuts the incoming bytes into
// lines under mutex_ and wakes waitForLine(). stop() signals and reaps the child and then sets
// exited_, which tells the destructor that nothing is left to kill. The reader ends when the
// pipe's write ends are closed, so the destructor joins it last.
extern char** environ;

namespace printagent::test {

std::uint16_t freeTcpPort() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  // Port 0 lets the kernel choose; getsockname() below reports its choice.
  address.sin6_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  ::close(fd);
  return ntohs(address.sin6_port);
}

AgentProcess::AgentProcess(std::vector<std::string> arguments,
                           std::vector<std::string> extraEnvironment) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  std::vector<std::string> argvStrings{PRINT_AGENT_BINARY};
  argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
  for (auto& extra : extraEnvironment) {
    // The name keeps its '=', so "PATH=/x" replaces "PATH=/bin" but leaves "PATHS=1" alone. Each
    // entry must contain an '='.
    const auto name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(envStrings, [&](const std::string& s) { return s.starts_with(name); });
    envStrings.push_back(extra);
  }
  std::vector<char*> envp;
  // Pointers are taken only once envStrings is complete, since adding or erasing entries can move
  // the strings.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy on standard output survives the exec, while both original ends close there. The
  // parent closes its write end below, or the reader would not see the end of the output.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    throw std::runtime_error(std::string("cannot start print-agent: ") + std::strerror(rc));
  }
  reader_ = std::thread([this, fd = pipeFds[0]] { readOutput(fd); });
}

AgentProcess::~AgentProcess() {
  // A reaped pid may belong to another process by now, so it must not be signalled again.
  if (!exited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
}

void AgentProcess::readOutput(int fd) {
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    std::lock_guard lock(mutex_);
    partial_.append(chunk, static_cast<std::size_t>(n));
    std::size_t end;
    // "ab\ncd" stores "ab" and keeps "cd" in partial_ until its newline arrives.
    while ((end = partial_.find('\n')) != std::string::npos) {
      lines_.push_back(partial_.substr(0, end));
      partial_.erase(0, end + 1);
    }
    changed_.notify_all();
  }
  ::close(fd);
}

std::optional<std::string> AgentProcess::waitForLine(const std::string& text,
                                                     std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<std::string> found;
  // The test runs before the first wait and again after each chunk, so earlier lines are found at
  // once.
  changed_.wait_for(lock, timeout, [&] {
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) {
        found = line;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<std::string> AgentProcess::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::optional<int> AgentProcess::stop(int signal, std::chrono::milliseconds timeout) {
  if (exited_) return std::nullopt;
  ::kill(pid_, signal);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exited_ = true;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return 128 + WTERMSIG(status);
    }
    // On time-out exited_ stays false, so stop() can be called again and the destructor still
    // kills the child.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace printagent::test
