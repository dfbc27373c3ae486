// SPDX-License-Identifier: Apache-2.0
#include "support/AgentCommand.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "support/TempDir.h"

namespace printagent::test {

// Runs the binary once to its end and returns its status and output. The child's streams go to two
// files in a temporary directory, which the parent reads back only after waitpid() has returned.
// Unlike a pipe, a file takes long output without a reader, so waiting first cannot block the
// child.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Finished runAgent(std::vector<std::string> arguments, std::optional<uid_t> user) {
  TempDir dir;
  const std::filesystem::path outFile = dir / "out", errFile = dir / "err";
  const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  arguments.insert(arguments.begin(), PRINT_AGENT_BINARY);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  Finished run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The group changes first, because setuid() gives up the privilege setgid() needs. The user's
    // number serves as the group number too.
    if (user && (::setgid(*user) != 0 || ::setuid(*user) != 0)) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  if (pid < 0) return run;
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = readFile(outFile);
  run.err = readFile(errFile);
  return run;
}

}  // namespace printagent::test
