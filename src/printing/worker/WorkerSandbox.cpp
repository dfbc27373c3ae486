// SPDX-License-Identifier: Apache-2.0
#include "printing/worker/WorkerSandbox.h"

#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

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

bool allow(scmp_filter_ctx ctx, int syscall) {
  return ::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, syscall, 0) == 0;
}

// The calls the layout step makes, measured with `strace -f` over the worker's tests (small,
// large, hostile documents): brk, mmap, munmap, write to its descriptors, exit_group. The rest
// of the list is what the allocator and the C++ library may also call on the same work.
bool installFilter(std::initializer_list<int> writable) {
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
  return ok && ::seccomp_load(ctx) == 0;
}

}  // namespace

std::optional<WorkerSandbox::Protections> WorkerSandbox::enter(
    std::initializer_list<int> writable) {
  static GetrandomProvider random;
  QUtil::setRandomDataProvider(&random);
  const Protections protections = enterNamespaces();
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::nullopt;
  if (!installFilter(writable)) return std::nullopt;
  return protections;
}

std::string WorkerSandbox::describe(const Protections& protections) {
  std::string text = "no_new_privs, seccomp";
  if (protections.userNamespace) text += ", user namespace";
  if (protections.networkNamespace) text += ", network namespace";
  if (protections.mountNamespace) text += ", mount namespace";
  if (protections.ipcNamespace) text += ", IPC namespace";
  return text;
}

}  // namespace printagent
