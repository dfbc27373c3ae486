// SPDX-License-Identifier: Apache-2.0
#include "printing/worker/PrintWorkerProcess.h"

#include "platform/WriteAll.h"
#include "printing/jobs/JobDocument.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "printing/worker/PrintWorker.h"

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
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// `fd` moved above the descriptors the worker gets (3 and 4), so that placing one there
// overwrites no other, and dup2 never lands a descriptor on itself (which would keep it
// close-on-exec). -1 when it could not be moved (then closed).
int aboveWorkerDescriptors(int fd) {
  if (fd < 0 || fd > 5) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 6);
  ::close(fd);
  return moved;
}

constexpr int kReadOnlySeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

// Makes the document's own memory file read-only for good, unless it already is: the worker
// then reads what the agent received, and nothing it does can change the agent's copy. False
// when the file cannot be sealed (made without sealing, or still mapped for writing).
bool sealReadOnly(int fd) {
  const int seals = ::fcntl(fd, F_GET_SEALS);
  if (seals >= 0 && (seals & kReadOnlySeals) == kReadOnlySeals) return true;
  return ::fcntl(fd, F_ADD_SEALS, kReadOnlySeals | F_SEAL_SEAL) == 0;
}

// `size` bytes of `fd` from `offset` appended to `out`; false when they cannot be read.
bool copyRange(int fd, std::size_t offset, std::size_t size, int out) {
  if (size == 0) return true;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t start = offset / page * page;
  const std::size_t length = offset - start + size;
  void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
  if (mapped == MAP_FAILED) return false;
  const bool written =
      writeAll(out, std::string_view(static_cast<const char*>(mapped) + (offset - start), size));
  ::munmap(mapped, length);
  return written;
}

// The job in a sealed memory file: the worker maps it instead of getting a copy down a pipe.
// A document in a memory file of its own stays there when that file can be sealed (the header
// names its range, `documentFile` is true); else it is copied in after the header.
std::optional<int> jobMemoryFile(const WorkerJob& job, const JobDocument& document,
                                 bool& documentFile) {
  const int fd =
      aboveWorkerDescriptors(::memfd_create("print-job", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd < 0) return std::nullopt;
  documentFile = document.file && sealReadOnly(document.file->fd());
  bool written = false;
  if (documentFile) {
    written = writeAll(fd, encodeWorkerJobHeader(job, document.fileOffset, document.fileSize));
  } else if (document.file) {
    written = writeAll(fd, encodeWorkerJobHeader(job, document.fileSize)) &&
              copyRange(document.file->fd(), document.fileOffset, document.fileSize, fd);
  } else {
    written = writeAll(fd, encodeWorkerJobHeader(job, document.bytes.size())) &&
              writeAll(fd, document.bytes);
  }
  if (!written || ::fcntl(fd, F_ADD_SEALS, kReadOnlySeals | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return fd;
}

std::string describe(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status) == 0 ? "printed"
                                    : "exit status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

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
  const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  Fd closer(pidFd);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{cancelFd, POLLIN, 0}, {pidFd, POLLIN, 0}};
    // Without pidfd (kernels before 5.3) the worker is looked at every 20 ms.
    const int timeout = pidFd >= 0 ? static_cast<int>(std::min<long long>(left.count(), 1 << 30))
                                   : static_cast<int>(std::min<long long>(left.count(), 20));
    const int ready = ::poll(fds, pidFd >= 0 ? 2 : 1, timeout);
    if (ready < 0 && errno != EINTR) return false;
    if (cancelFd >= 0 && (fds[0].revents & POLLIN) != 0) {
      cancelled = true;
      return false;
    }
    if (pidFd >= 0 && fds[1].revents != 0) return true;
    if (pidFd < 0) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid) {
        return true;
      }
    }
  }
}

// The worker's reports, read once it has ended: "pages N" and "job N" lines.
void readReports(int fd, PrintWorkerResult& result) {
  std::string text;
  char buffer[512];
  // A few bytes; the cap keeps a worker gone astray from filling memory.
  while (text.size() < 64 * 1024) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) break;  // a line cut short by the worker's end
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, space);
    const std::string_view number = line.substr(space + 1);
    int value = 0;
    const auto [last, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || last != number.data() + number.size() || value <= 0) continue;
    if (name == "pages") result.pages = value;
    if (name == "job") result.cupsJobId = value;
  }
}

// What the worker's exit status or signal says of the job.
PrintFailure failureOf(int status) {
  if (WIFEXITED(status)) {
    switch (static_cast<PrintWorkerExit>(WEXITSTATUS(status))) {
      case PrintWorkerExit::printed:
        return PrintFailure::none;
      case PrintWorkerExit::notBase64:
      case PrintWorkerExit::notAPrintableDocument:
        return PrintFailure::unreadable;
      case PrintWorkerExit::tooManyPages:
      case PrintWorkerExit::imageTooLarge:
      case PrintWorkerExit::outOfMemory:
        return PrintFailure::overLimit;
      case PrintWorkerExit::noLayout:
        return PrintFailure::noLayout;
      case PrintWorkerExit::notPrinted:
        return PrintFailure::cupsRefused;
      case PrintWorkerExit::badInvocation:
      case PrintWorkerExit::noSandbox:
        break;
    }
    return PrintFailure::crashed;
  }
  // Past its processor time the kernel sends SIGXCPU, then SIGKILL; past the size its
  // laid-out document may have, SIGXFSZ.
  if (WIFSIGNALED(status) &&
      (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL || WTERMSIG(status) == SIGXFSZ)) {
    return PrintFailure::overLimit;
  }
  return PrintFailure::crashed;
}

PrintWorkerResult failedRun(PrintFailure failure, std::string description) {
  PrintWorkerResult result;
  result.failure = failure;
  result.description = std::move(description);
  return result;
}

}  // namespace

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
  JobDocument document;
  document.bytes = std::move(fileContent);
  return run(executable, job, std::move(document), limits, cancelFd);
}

PrintWorkerResult PrintWorkerProcess::run(const std::string& executable, const WorkerJob& job,
                                          JobDocument document, const PrintWorkerLimits& limits,
                                          int cancelFd) {
  const auto started = Clock::now();
  bool inOwnFile = false;
  const std::optional<int> memory = jobMemoryFile(job, document, inOwnFile);
  std::string().swap(document.bytes);  // the memory file holds them now
  if (!memory) return failedRun(PrintFailure::notStarted, "not started: no memory file");
  Fd memoryCloser(*memory);
  // The document's own (sealed) memory file goes to the worker as descriptor 5.
  Fd documentFile(
      inOwnFile ? aboveWorkerDescriptors(::fcntl(document.file->fd(), F_DUPFD_CLOEXEC, 6)) : -1);
  if (inOwnFile && documentFile.get() < 0) {
    return failedRun(PrintFailure::notStarted, "not started: no document descriptor");
  }
  document.file.reset();  // the descriptor above holds the file now
  int reportPipe[2];
  if (::pipe2(reportPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return failedRun(PrintFailure::notStarted, "not started: no pipe");
  }
  Fd reportReader(aboveWorkerDescriptors(reportPipe[0]));
  Fd reportWriter(aboveWorkerDescriptors(reportPipe[1]));
  if (reportReader.get() < 0 || reportWriter.get() < 0) {
    return failedRun(PrintFailure::notStarted, "not started: no pipe");
  }
  // The worker's end blocks: its few lines always fit the pipe.
  ::fcntl(reportWriter.get(), F_SETFL, 0);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, *memory, 3);
  posix_spawn_file_actions_adddup2(&actions, reportWriter.get(), 4);
  if (documentFile.get() >= 0) posix_spawn_file_actions_adddup2(&actions, documentFile.get(), 5);
  // Sockets and files of the agent stay out of the worker, whether or not they are CLOEXEC.
  posix_spawn_file_actions_addclosefrom_np(&actions, documentFile.get() >= 0 ? 6 : 5);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) {
    sigaddset(&defaults, signal);
  }
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // A group of its own: the worker and its layout step end together.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  const std::string addressSpace = std::to_string(limits.addressSpaceBytes);
  const std::string cpuSeconds = std::to_string(limits.cpuSeconds);
  const std::string parent = std::to_string(::getpid());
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
  if (spawned != 0) {
    return failedRun(PrintFailure::notStarted,
                     std::string("not started: ") + std::strerror(spawned));
  }
  // Only the worker writes now: its end closes the pipe.
  reportWriter.reset();

  bool cancelled = false;
  const bool ended = waitUntilEnded(pid, started + limits.wallClock, cancelFd, cancelled);
  // The whole group, whether the worker ended or not: nothing it started outlives it. The
  // worker is not yet reaped, so its group's number cannot have been reused.
  ::kill(-pid, SIGKILL);
  int status = 0;
  const bool waited = waitForExit(pid, status) == pid;
  PrintWorkerResult result;
  readReports(reportReader.get(), result);
  if (!waited) {
    result.failure = PrintFailure::crashed;
    result.description = "lost";
  } else if (!ended) {
    result.failure = cancelled ? PrintFailure::canceled : PrintFailure::overLimit;
    result.description = cancelled ? "cancelled" : "out of time";
  } else {
    result.failure = failureOf(status);
    result.printed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.description = describe(status);
  }
  return result;
}

}  // namespace printagent
