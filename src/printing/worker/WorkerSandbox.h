// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

// Set in builds instrumented by a sanitizer (the test suites), whose runtimes need more of the
// sandboxed step than a release build does.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PRINT_AGENT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PRINT_AGENT_SANITIZED 1
#endif
#endif

namespace printagent {

/// The box the print worker's layout step runs in: no network, no files (but fonts to read,
/// when asked and confined), no new programs or processes, nothing but its own memory and the
/// descriptors it was given. A document that takes over the PDF library can then only spoil
/// its own job.
class WorkerSandbox {
 public:
  /// What entering the sandbox achieved. The filter and no_new_privs are always there when
  /// enter() answers; the namespaces only where the kernel lets this user make them.
  struct Protections {
    bool userNamespace = false;
    bool networkNamespace = false;
    bool mountNamespace = false;
    bool ipcNamespace = false;
    /// Files may be read in the folders given to enter(), and nowhere else (Landlock).
    bool confinedReads = false;
  };

  /// Makes the calling process (single-threaded, just forked) unable to do more than its
  /// step: new user, network, mount and IPC namespaces where allowed, no_new_privs, then a
  /// seccomp filter that kills the whole process on any system call outside its list. It
  /// may write only to `writable` descriptors and read none; it maps memory (never
  /// executable), waits on futexes, reads the clock and random bytes, and exits. Also points
  /// the PDF library's random numbers (document ids) at getrandom, since it would open
  /// /dev/urandom. Nothing when no_new_privs or the filter could not be set: the caller must
  /// not go on.
  ///
  /// With `readable` folders, the step may also open files for reading below them (the
  /// system's fonts for the raster renderer): only where the kernel confines every file
  /// access of the process to those folders (Landlock); elsewhere opening stays as punished
  /// as before.
  static std::optional<Protections> enter(std::initializer_list<int> writable,
                                          const std::vector<std::string>& readable = {});

  /// Whether this kernel can confine file access to folders (Landlock): without it, the
  /// `readable` folders of enter() stay unreadable.
  static bool canConfineReads();

  /// "no_new_privs, seccomp, user namespace, network namespace, ..." for `protections`.
  static std::string describe(const Protections& protections);
};

}  // namespace printagent
