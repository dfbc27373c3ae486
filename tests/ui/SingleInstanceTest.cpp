// SPDX-License-Identifier: Apache-2.0
#include "ui/SingleInstance.h"

#include <QWidget>  // QtTestApplication.h needs it
#include "support/TempDir.h"

#include "ui/QtTestApplication.h"
#include "ui/QtWait.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>

namespace printagent {
namespace {

// A socket file with nobody listening, as an agent that crashed leaves it.
void leaveStaleSocket(const std::string& path) {
  // Never passed to listen(), so a connection attempt to the path is refused although the file
  // exists.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed and one byte is held back, so the path stays terminated. A path longer
  // than the field would be cut short.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // bind() creates the file, and closing the descriptor does not remove it, which is what makes it
  // stale. A failure leaves only this helper, so the caller checks for the file as well.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// Gives each test its own temporary folder and a socket path one level down, in a subfolder that
// does not exist yet. Tests that need that subfolder in a certain state create it themselves.
class SingleInstanceTest : public ::testing::Test {
 protected:
  // Declared first because socketPath_ is built from it.
  test::TempDir dir_;
  // In a folder that start() makes, private to this user.
  const QString socketPath_ = QString::fromStdString((dir_ / "run" / "agent.sock").string());
};

TEST_F(SingleInstanceTest, ASecondStartHandsItsRequestToTheFirst) {
  SingleInstance first(socketPath_);
  ASSERT_EQ(first.start("settings"), SingleInstance::Outcome::primary);
  QStringList received;
  QObject::connect(&first, &SingleInstance::requestReceived,
                   [&](const QString& request) { received << request; });

  // The second round shows that the first instance goes on listening after it has served a
  // request.
  for (int round = 1; round <= 2; ++round) {
    SingleInstance second(socketPath_);
    EXPECT_EQ(second.start("settings"), SingleInstance::Outcome::handedOver);
    // The signal arrives through the event loop, which waitUntil() keeps running, so it may come
    // after start() has returned.
    ASSERT_TRUE(test::waitUntil([&] { return received.size() == round; }));
  }
  EXPECT_EQ(received, (QStringList{"settings", "settings"}));
}

TEST_F(SingleInstanceTest, TheNextAgentTakesOverAFreedOrStaleSocket) {
  {
    SingleInstance first(socketPath_);
    ASSERT_EQ(first.start("settings"), SingleInstance::Outcome::primary);
  }  // an agent that ends removes its socket
  EXPECT_FALSE(QFile::exists(socketPath_));

  leaveStaleSocket(socketPath_.toStdString());
  ASSERT_TRUE(QFile::exists(socketPath_));
  SingleInstance next(socketPath_);
  // The file exists but nobody answers on it, so it is replaced instead of being taken for a
  // running agent.
  ASSERT_EQ(next.start("settings"), SingleInstance::Outcome::primary);
  int received = 0;
  QObject::connect(&next, &SingleInstance::requestReceived, [&] { ++received; });
  // Taking over is not enough: the new socket must also receive requests.
  SingleInstance later(socketPath_);
  EXPECT_EQ(later.start("settings"), SingleInstance::Outcome::handedOver);
  EXPECT_TRUE(test::waitUntil([&] { return received == 1; }));
}

// Sets an environment variable (or unsets it, for nothing) until destroyed.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string, because the pointer from getenv() may stop being valid once the
    // variable is changed.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  // An old value of nothing unsets the variable again, so a variable that was missing does not
  // come back as an empty one.
  ~ScopedEnvironment() { set(old_); }
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name has to outlive the object. The callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Forks a process that runs `child` as user `uid` (effective), still reaching root's files
// (file-system uid 0), and exits with its result. Root only.
pid_t forkAsOtherUser(uid_t uid, const std::function<int()>& child) {
  const pid_t pid = fork();
  if (pid == 0) {
    // -1 leaves the real and saved ids alone. Changing the effective id also moves the file-system
    // id, so that one is set back to 0 afterwards, which the remaining root ids permit.
    if (::syscall(SYS_setresuid, -1, uid, -1) != 0) _exit(90);
    ::syscall(SYS_setfsuid, 0);
    // _exit() skips destructors and exit handlers, which would otherwise run the copied test
    // program's cleanup in the child.
    _exit(child());
  }
  return pid;
}

// The child's exit status, running the Qt event loop meanwhile; 128 when it did not exit.
int exitStatusOf(pid_t pid) {
  int status = 0;
  // WNOHANG keeps this from blocking. The agent under test lives in this process and needs the
  // event loop to answer the child. The 20 seconds leave room for a child that itself waits up to
  // 10.
  if (!test::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20000)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return 128;
  }
  // A child ended by a signal has no exit status, so it gives 128 too.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Returns a descriptor the caller owns, or -1 with nothing left open.
int connectTo(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(SingleInstanceTest, OnlyAPrivateFolderOfThisUserHoldsTheSocket) {
  const std::filesystem::path folder = dir_ / "run";
  const std::filesystem::path elsewhere = dir_ / "elsewhere";
  // prepare puts the folder into the state under test, and outcome is what start() must answer to
  // it.
  struct Case {
    const char* what;
    std::function<void()> prepare;
    SingleInstance::Outcome outcome;
  };
  // mkdir() applies the process umask to its mode, so the cases that need wider permissions set
  // them with chmod(), which does not.
  const Case cases[] = {
      {"made by start", [] {}, SingleInstance::Outcome::primary},
      {"0700 already", [&] { ::mkdir(folder.c_str(), 0700); }, SingleInstance::Outcome::primary},
      {"others may enter",
       [&] {
         ::mkdir(folder.c_str(), 0700);
         ::chmod(folder.c_str(), 0711);
       },
       SingleInstance::Outcome::failed},
      {"the group may enter",
       [&] {
         ::mkdir(folder.c_str(), 0700);
         ::chmod(folder.c_str(), 0770);
       },
       SingleInstance::Outcome::failed},
      {"a link to a private folder",
       [&] {
         ::mkdir(elsewhere.c_str(), 0700);
         // Refused even though the folder it points to is private: the path itself has to be a
         // real folder.
         std::filesystem::create_directory_symlink(elsewhere, folder);
       },
       SingleInstance::Outcome::failed},
      {"a file", [&] { std::ofstream(folder) << "x"; }, SingleInstance::Outcome::failed},
      {"another user's",
       [&] {
         ::mkdir(folder.c_str(), 0700);
         ASSERT_EQ(::chown(folder.c_str(), ::getuid() + 1, ::getgid()), 0)
             << "changing the owner needs root";
       },
       SingleInstance::Outcome::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only root may give a folder away, so this case is skipped for other users while the rest
    // still run.
    if (std::string(c.what) == "another user's" && ::geteuid() != 0) continue;
    // Every case starts from nothing. remove_all() on a link removes the link and not its target,
    // so the target is cleared separately.
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(elsewhere);
    c.prepare();
    SingleInstance instance(socketPath_);
    EXPECT_EQ(instance.start("settings"), c.outcome) << instance.errorString().toStdString();
    if (c.outcome == SingleInstance::Outcome::primary) {
      struct stat info {};
      // lstat() looks at the path itself and would not follow a link.
      ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
      // The mask keeps the permission bits and drops the file type, so the folder must be exactly
      // 0700.
      EXPECT_EQ(info.st_mode & 07777, 0700u);
    } else {
      // A refusal must leave no socket behind, neither at the path nor, in the link case, in the
      // folder the link leads to.
      EXPECT_FALSE(QFile::exists(socketPath_));
      EXPECT_FALSE(std::filesystem::exists(elsewhere / "agent.sock"));
    }
  }
}

TEST_F(SingleInstanceTest, AConnectionFromAnotherUserIsDropped) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  // Runs in this process as root, while the child below connects under another effective user id.
  SingleInstance first(socketPath_);
  ASSERT_EQ(first.start("settings"), SingleInstance::Outcome::primary);
  QStringList received;
  QObject::connect(&first, &SingleInstance::requestReceived,
                   [&](const QString& request) { received << request; });

  const std::string path = socketPath_.toStdString();
  // 0: the agent closed the connection; 1: it kept it open; 2: no connection.
  const pid_t child = forkAsOtherUser(65534, [&path] {
    const int fd = connectTo(path);
    if (fd < 0) return 2;
    // The newline ends the request, and the size less one leaves out the string's closing zero.
    const char request[] = "settings\n";
    if (::write(fd, request, sizeof request - 1) < 0) return 0;
    pollfd wait{fd, POLLIN, 0};
    // Wakes for data as well as for a closed connection. Ten seconds without either means the
    // agent kept the connection open.
    if (::poll(&wait, 1, 10000) != 1) return 1;
    char byte = 0;
    // Zero bytes or an error means closed, while a byte read would mean the agent had answered.
    return ::read(fd, &byte, 1) <= 0 ? 0 : 1;
  });
  // Waiting here also runs the event loop in which the first instance deals with the child's
  // connection.
  EXPECT_EQ(exitStatusOf(child), 0);

  // A request of this user still arrives, and is the only one.
  SingleInstance second(socketPath_);
  EXPECT_EQ(second.start("settings"), SingleInstance::Outcome::handedOver);
  ASSERT_TRUE(test::waitUntil([&] { return !received.isEmpty(); }));
  // Had the stranger's request been accepted, it would stand in this list as well.
  EXPECT_EQ(received, QStringList{"settings"});
}

TEST_F(SingleInstanceTest, ASocketServedByAnotherUserGetsNoRequest) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  const std::filesystem::path folder = dir_ / "run";
  // The folder is private and belongs to this user, so only the owner of the listening process can
  // be the reason for the refusal.
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // Lets the child report that it is listening. Without it start() could run before the socket
  // exists and become the primary.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const std::string path = socketPath_.toStdString();
  // Listens as user 65534, accepts one connection and exits with the number of bytes read.
  const pid_t child = forkAsOtherUser(65534, [&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // 100 sets a failed setup apart from a byte count, as the request is far shorter than that.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0)
      return 100;
    // Sent after listen(), from which point connections are queued even before accept() is
    // reached.
    [[maybe_unused]] const auto written = ::write(ready[1], "r", 1);
    // Blocks until someone connects. If nobody did, the child would be killed and reported as 128,
    // so a status of 0 proves that a connection was made.
    const int peer = ::accept(fd, nullptr, nullptr);
    int bytes = 0;
    char buffer[64];
    // Adds up what arrives until the other side closes the connection.
    for (ssize_t n; (n = ::read(peer, buffer, sizeof buffer)) > 0;) bytes += static_cast<int>(n);
    return bytes;
  });
  ::close(ready[1]);
  char signal = 0;
  // This process has closed its own writing end, so if the child dies early the read returns 0
  // instead of hanging.
  ASSERT_EQ(::read(ready[0], &signal, 1), 1);
  ::close(ready[0]);

  SingleInstance instance(socketPath_);
  EXPECT_EQ(instance.start("settings"), SingleInstance::Outcome::failed);
  EXPECT_TRUE(instance.errorString().contains("another user"))
      << instance.errorString().toStdString();
  EXPECT_EQ(exitStatusOf(child), 0);        // connected to, sent nothing
  EXPECT_TRUE(QFile::exists(socketPath_));  // not taken over
}

TEST(SingleInstancePathTest, TheRuntimeFolderWhenPrivateElseOneOfThisUserInTmp) {
  test::TempDir dir;
  // One folder is private, the other is set to 0755, which lets other users in and so rules it
  // out.
  const std::filesystem::path runtime = dir / "runtime", open = dir / "open";
  ::mkdir(runtime.c_str(), 0700);
  ::mkdir(open.c_str(), 0700);
  ::chmod(open.c_str(), 0755);
  // Moves the fallback into the test's folder, so the result does not depend on the machine's own
  // temporary directory.
  const ScopedEnvironment tmp("TMPDIR", dir.path().string());
  // The fallback carries the user id: for user 1000 it is print-agent-1000.
  const QString inTmp =
      QString::fromStdString((dir / ("print-agent-" + std::to_string(::getuid()))).string());
  struct Case {
    std::optional<std::string> runtimeDir;
    QString folder;
  };
  // A private runtime folder is used as it is. One that is open to others, missing, empty or unset
  // leads to the fallback.
  const Case cases[] = {
      {runtime.string(), QString::fromStdString(runtime.string())},
      {open.string(), inTmp},
      {(dir / "missing").string(), inTmp},
      {std::string(), inTmp},
      {std::nullopt, inTmp},
  };
  for (const auto& c : cases) {
    // Put back at the end of each round, so no case sees the value of the one before.
    const ScopedEnvironment xdg("XDG_RUNTIME_DIR", c.runtimeDir);
    // Compares the folder only, since the file name also depends on the settings file.
    EXPECT_EQ(QFileInfo(SingleInstance::socketPathFor(dir / "settings.json")).path(), c.folder)
        << c.runtimeDir.value_or("(unset)");
  }
}

TEST(SingleInstancePathTest, OneSocketPerUserAndSettingsFile) {
  test::TempDir dir;
  const auto settings = dir / "settings.json";
  const QString path = SingleInstance::socketPathFor(settings);
  EXPECT_TRUE(
      QFileInfo(path).fileName().startsWith(QStringLiteral("print-agent-%1-").arg(getuid())))
      << path.toStdString();
  // Two spellings of one file must give one socket, or two agents could run on the same settings.
  // The sub folder is never created, so the path is resolved without it.
  EXPECT_EQ(SingleInstance::socketPathFor(dir / "sub" / ".." / "settings.json"), path);
  // Another settings file gets its own socket, so an agent for it does not hand its requests to
  // this one.
  EXPECT_NE(SingleInstance::socketPathFor(dir / "other.json"), path);
}

}  // namespace
}  // namespace printagent
