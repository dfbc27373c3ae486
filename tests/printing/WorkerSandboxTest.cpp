// SPDX-License-Identifier: Apache-2.0
// What the layout step may still do once in its sandbox, tried in a forked child: reading
// below the folders it was given (the fonts), and nothing else.
#include "printing/worker/WorkerSandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace printagent {
namespace {

// `refused` means that the open failed with EACCES, `killed` that SIGSYS ended the child; `other`
// also covers a failed fork or a sandbox that could not be entered.
enum class Outcome { opened, refused, killed, other };

// Opens `path` with `flags` inside a fresh sandbox that may read below `readable`.
Outcome openInSandbox(const std::vector<std::string>& readable, const std::string& path,
                      int flags) {
  // Entering the sandbox is done in a child because it cannot be undone and may end in a kill,
  // which would take the test program along.
  const pid_t child = ::fork();
  if (child == 0) {
    const auto protections = WorkerSandbox::enter({}, readable);
    // _exit leaves without running the exit handlers and stream flushes copied from the parent.
    // The codes 3, 4 and 5 all become Outcome::other.
    if (!protections) ::_exit(3);
    const int fd = ::openat(AT_FDCWD, path.c_str(), flags | O_CLOEXEC, 0600);
    // An open counts once a byte has been read, so the files tried must not be empty.
    if (fd >= 0) {
      char byte = 0;
      ::_exit(::read(fd, &byte, 1) == 1 ? 0 : 4);
    }
    ::_exit(errno == EACCES ? 1 : 5);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return Outcome::other;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) return Outcome::killed;
  if (!WIFEXITED(status)) return Outcome::other;
  if (WEXITSTATUS(status) == 0) return Outcome::opened;
  if (WEXITSTATUS(status) == 1) return Outcome::refused;
  return Outcome::other;
}

TEST(WorkerSandbox, ReadsBelowTheGivenFoldersAndNothingElse) {
  if (!WorkerSandbox::canConfineReads()) {
    GTEST_SKIP() << "this kernel has no Landlock: the step may open nothing at all";
  }
  test::TempDir fonts;
  // The font lies one folder deeper than the one given, so access has to reach the whole tree
  // below it.
  const std::string font = (fonts.path() / "sans" / "Sans.otf").string();
  std::filesystem::create_directories(fonts.path() / "sans");
  // The temporary stream closes at the end of the statement, so the bytes are in the file before a
  // child opens it.
  std::ofstream(font) << "OTTO";
  test::TempDir elsewhere;
  const std::string other = (elsewhere.path() / "secret").string();
  std::ofstream(other) << "secret";
  const std::vector<std::string> readable = {fonts.path().string()};

  // With a folder given, a plain read elsewhere gets an error the caller can handle. Writing,
  // creating, O_PATH, or any open with no folder given ends the process.
  const struct {
    const char* what;
    std::vector<std::string> readable;
    std::string path;
    int flags;
    Outcome outcome;
  } cases[] = {
      {"a font, read", readable, font, O_RDONLY, Outcome::opened},
      {"a file elsewhere, read", readable, other, O_RDONLY, Outcome::refused},
      {"a font, written", readable, font, O_WRONLY, Outcome::killed},
      {"a new file beside the fonts", readable, font + ".new", O_WRONLY | O_CREAT, Outcome::killed},
      {"a font, as a path only", readable, font, O_PATH, Outcome::killed},
      {"a font, with no folder given", {}, font, O_RDONLY, Outcome::killed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(openInSandbox(c.readable, c.path, c.flags), c.outcome) << c.what;
  }
}

}  // namespace
}  // namespace printagent
