// SPDX-License-Identifier: Apache-2.0
#include "printing/worker/WorkerSandbox.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <qpdf/QUtil.hh>
#include <qpdf/RandomDataProvider.hh>

namespace printagent {
namespace {

// qpdf's own source of random bytes opens /dev/urandom on each call; getrandom needs no file.
class GetrandomProvider : public RandomDataProvider {
 public:
  void provideRandomData(unsigned char* data, size_t length) override {
    while (length > 0) {
      const ssize_t got = ::getrandom(data, length, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) throw std::runtime_error("no random bytes");
      data += got;
      length -= static_cast<size_t>(got);
    }
  }
};

// Confines the process's file access to reading below `folders` (Landlock): every right
// Landlock knows of version 1 is handled, and only reading files and listing folders is
// granted, there. False where the kernel has no Landlock, or nothing could be confined.
bool confineReads(const std::vector<std::string>& folders) {
  if (!WorkerSandbox::canConfineReads()) return false;
  landlock_ruleset_attr attributes{};
  attributes.handled_access_fs =
      LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
      LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
      LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
      LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
      LANDLOCK_ACCESS_FS_MAKE_SYM;
  const int ruleset =
      static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
  if (ruleset < 0) return false;
  bool ok = true;
  for (const std::string& folder : folders) {
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;  // a folder this system does not have
    landlock_path_beneath_attr beneath{};
    beneath.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
    beneath.parent_fd = fd;
    ok = ok &&
         ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) == 0;
    ::close(fd);
  }
  // Needs no_new_privs, set before.
  ok = ok && ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
  ::close(ruleset);
  return ok;
}

// The namespaces, best first: all four need a user namespace unless the process may make
// them itself (root); some kernels and containers allow none.
WorkerSandbox::Protections enterNamespaces() {
  WorkerSandbox::Protections active;
  const struct {
    int flags;
    bool user, net, mount, ipc;
  } attempts[] = {
      {CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWIPC, true, true, true, true},
      {CLONE_NEWUSER | CLONE_NEWNET, true, true, false, false},
      {CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWIPC, false, true, true, true},
      {CLONE_NEWNET, false, true, false, false},
      {CLONE_NEWUSER, true, false, false, false},
  };
  for (const auto& attempt : attempts) {
    if (::unshare(attempt.flags) == 0) {
      active.userNamespace = attempt.user;
      active.networkNamespace = attempt.net;
      active.mountNamespace = attempt.mount;
      active.ipcNamespace = attempt.ipc;
      break;
    }
  }
  return active;
}

#ifdef PRINT_AGENT_SANITIZED
// The sanitizer runtimes of the test builds make calls of their own inside the step (pipes to
// probe memory, alternate signal stacks, reports): there the filter lets everything through but
// what reaches outside the step (files, sockets, new processes, programs), which still kills
// it. The builds users run have the strict list below.
constexpr std::uint32_t kDefaultAction = SCMP_ACT_ALLOW;
#else
constexpr std::uint32_t kDefaultAction = SCMP_ACT_KILL_PROCESS;
#endif

// Frees the filter context however installFilter leaves.
struct FilterContext {
  scmp_filter_ctx ctx = ::seccomp_init(kDefaultAction);
  ~FilterContext() {
    if (ctx != nullptr) ::seccomp_release(ctx);
  }
};

// The flags of openat that make it more than opening a file to read it.
constexpr scmp_datum_t kNotReadingBits[] = {O_WRONLY, O_RDWR,   O_CREAT, O_EXCL,
                                            O_TRUNC,  O_APPEND, O_PATH,  __O_TMPFILE};

bool allow(scmp_filter_ctx ctx, int syscall) {
  return ::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, syscall, 0) == 0;
}

// The calls the layout step makes, measured with `strace -f` over the worker's tests (small,
// large, hostile documents): brk, mmap, munmap, write to its descriptors, exit_group. The rest
// of the list is what the allocator and the C++ library may also call on the same work.
bool installFilter(std::initializer_list<int> writable, bool readFiles) {
  FilterContext filter;
  scmp_filter_ctx ctx = filter.ctx;
  if (ctx == nullptr) return false;
  // A call made through another architecture's numbers (int 0x80 on x86-64) ends the process.
  if (::seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) != 0) return false;
  bool ok = true;
#ifdef PRINT_AGENT_SANITIZED
  const int reachingOut[] = {
      SCMP_SYS(open),   SCMP_SYS(openat),  SCMP_SYS(openat2), SCMP_SYS(creat),
      SCMP_SYS(socket), SCMP_SYS(connect), SCMP_SYS(clone),   SCMP_SYS(clone3),
      SCMP_SYS(fork),   SCMP_SYS(vfork),   SCMP_SYS(execve),  SCMP_SYS(execveat),
  };
  for (const int syscall : reachingOut) {
    if (readFiles && syscall == SCMP_SYS(openat)) {
      // Reading is let through (Landlock confines it); opening any other way still kills.
      for (const scmp_datum_t bit : kNotReadingBits) {
        ok = ok && ::seccomp_rule_add(ctx, SCMP_ACT_KILL_PROCESS, syscall, 1,
                                      SCMP_A2(SCMP_CMP_MASKED_EQ, bit, bit)) == 0;
      }
      continue;
    }
    ok = ok && ::seccomp_rule_add(ctx, SCMP_ACT_KILL_PROCESS, syscall, 0) == 0;
  }
  return ok && ::seccomp_load(ctx) == 0;
#endif
  // The laid-out document and the page count go out through the descriptors the worker made
  // for them; nothing is read (the job is mapped before the filter goes on).
  for (const int fd : writable) {
    ok = ok && ::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(write), 1,
                                  SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(fd))) == 0;
  }
  // Memory for qpdf and the allocator: never executable, so no code can be brought in.
  ok = ok && ::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(mmap), 1,
                                SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) == 0;
  ok = ok && ::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(mprotect), 1,
                                SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) == 0;
  const int allowed[] = {
      SCMP_SYS(munmap),         // freeing large blocks and the job's mappings
      SCMP_SYS(mremap),         // growing large buffers (the laid-out document)
      SCMP_SYS(brk),            // the allocator's heap
      SCMP_SYS(madvise),        // the allocator handing pages back
      SCMP_SYS(futex),          // locks and static initialisation in the C++ library and qpdf
      SCMP_SYS(clock_gettime),  // the clock, when the vDSO falls back to the system call
      SCMP_SYS(getrandom),      // document ids (qpdf, through GetrandomProvider)
      SCMP_SYS(rt_sigreturn),   // returning from a signal handler
      SCMP_SYS(exit),           // the end
      SCMP_SYS(exit_group),
  };
  for (const int syscall : allowed) ok = ok && allow(ctx, syscall);
  if (readFiles) {
    // Opening for reading only (no O_PATH either), where Landlock confines it to the folders
    // given; then reading, measuring and mapping (never executable) what was opened.
    scmp_datum_t notReading = 0;
    for (const scmp_datum_t bit : kNotReadingBits) notReading |= bit;
    ok = ok && ::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(openat), 1,
                                  SCMP_A2(SCMP_CMP_MASKED_EQ, notReading, 0)) == 0;
    const int reading[] = {
        SCMP_SYS(read),   SCMP_SYS(pread64),    SCMP_SYS(lseek), SCMP_SYS(close),
        SCMP_SYS(fstat),  SCMP_SYS(newfstatat), SCMP_SYS(statx), SCMP_SYS(getdents64),
        SCMP_SYS(access), SCMP_SYS(readlink),
    };
    for (const int syscall : reading) ok = ok && allow(ctx, syscall);
    ok = ok && ::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 1,
                                  SCMP_A1(SCMP_CMP_EQ, F_SETFD)) == 0;
    ok = ok && ::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 1,
                                  SCMP_A1(SCMP_CMP_EQ, F_GETFD)) == 0;
  }
  return ok && ::seccomp_load(ctx) == 0;
}

}  // namespace

std::optional<WorkerSandbox::Protections> WorkerSandbox::enter(
    std::initializer_list<int> writable, const std::vector<std::string>& readable) {
  static GetrandomProvider random;
  QUtil::setRandomDataProvider(&random);
  Protections protections = enterNamespaces();
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::nullopt;
  protections.confinedReads = !readable.empty() && confineReads(readable);
  if (!installFilter(writable, protections.confinedReads)) return std::nullopt;
  return protections;
}

bool WorkerSandbox::canConfineReads() {
  return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) >= 1;
}

std::string WorkerSandbox::describe(const Protections& protections) {
  std::string text = "no_new_privs, seccomp";
  if (protections.userNamespace) text += ", user namespace";
  if (protections.networkNamespace) text += ", network namespace";
  if (protections.mountNamespace) text += ", mount namespace";
  if (protections.ipcNamespace) text += ", IPC namespace";
  if (protections.confinedReads) text += ", Landlock (reading fonts only)";
  return text;
}

}  // namespace printagent
