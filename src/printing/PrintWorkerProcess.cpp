// SPDX-License-Identifier: Apache-2.0
#include "printing/PrintWorkerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

// Runs one print job in a child process and tells how it ended. The job is written to a sealed
// memory file, which the spawned worker finds on descriptor 3; the caller then waits for the
// worker's end, the deadline or a cancellation, kills a worker still running, and reaps it before
// answering. The wall-clock limit counts from before the memory file is written, so copying a
// large document uses part of it. Calls share just the executable path a test may set, guarded by
// a mutex.
extern char** environ;

namespace printagent {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kWorkerName = "print-agent-worker";

struct ExecutableSlot {
  std::mutex mutex;
  std::optional<std::string> path;
};

ExecutableSlot& executableSlot() {
  static ExecutableSlot slot;
  return slot;
}

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure too; retrying it could loop forever.
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The job in a sealed memory file: the worker maps it instead of getting a copy down a pipe.
std::optional<int> jobMemoryFile(const WorkerJob& job, std::string_view fileContent) {
  int fd = ::memfd_create("print-job", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return std::nullopt;
  if (fd <= 3) {
    // It goes to descriptor 3 in the worker; dup2 onto itself would keep it close-on-exec.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 4);
    ::close(fd);
    if (moved < 0) return std::nullopt;
    fd = moved;
  }
  const std::string header = encodeWorkerJobHeader(job, fileContent.size());
  // The seals come after both writes, since F_SEAL_WRITE makes later writes fail. From here
  // neither length nor content can change, so the file cannot shrink under the worker's mapping.
  if (!writeAll(fd, header) || !writeAll(fd, fileContent) ||
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return fd;
}

// Turns a wait status into the result text: exit 0 gives "printed", exit 9 "exit status 9", death
// by SIGKILL "killed by signal 9".
std::string describe(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status) == 0 ? "printed"
                                    : "exit status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Reaps the worker, retrying when a signal interrupts the wait. Any other failure returns -1,
// which run reports as "lost".
pid_t waitForExit(pid_t pid, int& status) {
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  return waited;
}

// Waits until the worker ends, the deadline passes or `cancelFd` is readable; the two last
// answer false (the worker still runs).
bool waitUntilEnded(pid_t pid, Clock::time_point deadline, int cancelFd, bool& cancelled) {
  // A pidfd polls as readable once the process has ended. On failure it is -1, which Fd leaves
  // alone and the loop below takes as the cue to use waitid.
  const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  Fd closer(pidFd);
  for (;;) {
    // Rounded up, so 0.4 ms left polls for 1 ms instead of counting as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    // poll skips a negative descriptor, so a cancelFd of -1 means the job cannot be cancelled.
    pollfd fds[2] = {{cancelFd, POLLIN, 0}, {pidFd, POLLIN, 0}};
    // Without pidfd (kernels before 5.3) the worker is looked at every 20 ms.
    const int timeout = pidFd >= 0 ? static_cast<int>(std::min<long long>(left.count(), 1 << 30))
                                   : static_cast<int>(std::min<long long>(left.count(), 20));
    const int ready = ::poll(fds, pidFd >= 0 ? 2 : 1, timeout);
    if (ready < 0 && errno != EINTR) return false;
    // Looked at before the worker's end: when both are ready in one poll, the job counts as
    // cancelled.
    if (cancelFd >= 0 && (fds[0].revents & POLLIN) != 0) {
      cancelled = true;
      return false;
    }
    if (pidFd >= 0 && fds[1].revents != 0) return true;
    if (pidFd < 0) {
      siginfo_t info{};
      // WNOWAIT leaves the ended worker unreaped, so that waitForExit can still collect its
      // status. While it runs, the call succeeds with si_pid 0.
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid) {
        return true;
      }
    }
  }
}

}  // namespace

// A path set by a test wins, then a worker beside the running binary, then the library directory:
// /usr/bin/agent leads to /usr/lib/print-agent/print-agent-worker. That last path is returned
// unchecked, so a missing file shows only when spawning fails.
std::string PrintWorkerProcess::executable() {
  {
    ExecutableSlot& slot = executableSlot();
    std::lock_guard lock(slot.mutex);
    if (slot.path) return *slot.path;
  }
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return kWorkerName;
  const fs::path beside = self.parent_path() / kWorkerName;
  if (::access(beside.c_str(), X_OK) == 0) return beside.string();
  return (self.parent_path().parent_path() / "lib" / "print-agent" / kWorkerName).string();
}

void PrintWorkerProcess::setExecutableForTesting(std::string path) {
  ExecutableSlot& slot = executableSlot();
  std::lock_guard lock(slot.mutex);
  slot.path = std::move(path);
}

PrintWorkerResult PrintWorkerProcess::run(const std::string& executable, const WorkerJob& job,
                                          std::string fileContent, const PrintWorkerLimits& limits,
                                          int cancelFd) {
  const auto started = Clock::now();
  const std::optional<int> memory = jobMemoryFile(job, fileContent);
  std::string().swap(fileContent);  // the memory file holds it now
  if (!memory) return {false, "not started: no memory file"};
  Fd memoryCloser(*memory);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Must precede the closing of descriptors from 4 up, which includes the original. The duplicate
  // on 3 is not close-on-exec and so survives into the worker.
  posix_spawn_file_actions_adddup2(&actions, *memory, 3);
  // Sockets and files of the agent stay out of the worker, whether or not they are CLOEXEC.
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Ignored signals and the blocked mask are inherited through exec; both are reset so the worker
  // starts with default handling.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) {
    sigaddset(&defaults, signal);
  }
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string addressSpace = std::to_string(limits.addressSpaceBytes);
  const std::string cpuSeconds = std::to_string(limits.cpuSeconds);
  const std::string parent = std::to_string(::getpid());
  // Order and count must match parseArguments, which accepts exactly seven entries. The pointers
  // borrow from the strings above, which must outlive the spawn call.
  std::vector<char*> argv{
      const_cast<char*>(kWorkerName),          const_cast<char*>("--address-space"),
      const_cast<char*>(addressSpace.c_str()), const_cast<char*>("--cpu-seconds"),
      const_cast<char*>(cpuSeconds.c_str()),   const_cast<char*>("--parent"),
      const_cast<char*>(parent.c_str()),       nullptr};
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number instead of setting errno.
  if (spawned != 0) return {false, std::string("not started: ") + std::strerror(spawned)};

  bool cancelled = false;
  const bool ended = waitUntilEnded(pid, started + limits.wallClock, cancelFd, cancelled);
  // The worker is not reaped yet, so its pid cannot have passed to another process.
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  if (waitForExit(pid, status) != pid) return {false, "lost"};
  if (!ended) return {false, cancelled ? "cancelled" : "out of time"};
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, describe(status)};
}

}  // namespace printagent
