// SPDX-License-Identifier: Apache-2.0
// The real headless agent under faults: its CUPS going away, hostile and stalled clients,
// many idle connections, a settings file that cannot be read or written.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Base64.h"
#include "settings/JsonFileUserDefaults.h"
#include "soak/AgentProbe.h"
#include "support/AgentProcess.h"
#include "support/TempDir.h"
#include "support/TestPdf.h"
#include "support/WebSocketTestClient.h"
#include "viewmodels/SettingsPrinterTable.h"
#include "viewmodels/SettingsViewController.h"

namespace printagent::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the agent as a child process against one fault per test and checks over WebSocket that it
// still answers. The fixture writes a settings file, picks a free port and launches the agent. A
// test then opens sessions, causes its fault, and usually probes with a job of an unconfigured
// type, whose refusal needs no CUPS. Sessions depend on startAgent having set the port, and
// teardown expects exit status 0. Descriptor counts are compared with a baseline taken while one
// session is open. The last test launches no agent: it drives the settings controller in process
// against a full disk.
constexpr char kSuccess[] = R"({"status":0,"message":"Success"})";

std::string job(const std::string& type, const std::string& url, const std::string& content) {
  return nlohmann::json{{"type", type}, {"url", url}, {"fileContent", content}}.dump();
}

// The type goes into the JSON as it stands, unlike in job(), where the library escapes it. Pass
// types that need no escaping, or the expected text will differ from a properly escaped reply.
std::string noPrinter(const std::string& type) {
  return R"({"status":1,"message":"No matched printer: )" + type + R"("})";
}

// A file that cannot be opened reads as an empty string, so compare the result with non-empty
// text.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A raw TCP connection that the test never reads from.
class RawConnection {
 public:
  // A failed connect closes the socket and leaves fd_ at -1, so connected() is the one place to
  // check and the destructor has nothing to close.
  explicit RawConnection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  /// Writes all bytes, waiting at most `timeout` for room; false when they did not all go.
  bool send(std::string_view bytes, std::chrono::seconds timeout = 5s) {
    // The limit applies to each ::send call below, not to the whole buffer, so a peer that keeps
    // making room can stretch the total beyond it. A timeval of zero would mean no limit at all.
    timeval limit{static_cast<time_t>(timeout.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    while (!bytes.empty()) {
      // Without MSG_NOSIGNAL, writing to a connection the agent has closed would raise SIGPIPE and
      // end the test program instead of returning an error.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      // The kernel may take part of the buffer; the loop goes on with the rest. If room runs out
      // after a partial write, the next call reports the timeout.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int fd_ = -1;
};

class AgentFaultsTest : public ::testing::Test {
 protected:
  // The settings file has to exist before the launch, because its path is an argument. Waiting for
  // the port line keeps the first connect from racing the agent's startup.
  void startAgent(std::vector<std::string> environment = {}) {
    port_ = freeTcpPort();
    writeSettings(port_);
    // The socket path does not exist, so the agent cannot reach a desktop session bus through it
    // and the run does not depend on the machine's own.
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
    agent_ = std::make_unique<AgentProcess>(
        std::vector<std::string>{"--headless", "--settings", settings_.string()}, environment);
    ASSERT_TRUE(agent_->waitForLine(running(port_))) << "agent did not start";
  }

  // agent_ is still null when a test skips before startAgent, hence the check. Otherwise a fault
  // that the agent survived but that spoils its shutdown shows up here as a non-zero status.
  void TearDown() override {
    if (agent_) {
      EXPECT_EQ(agent_->stop(), 0);
    }
  }

  void writeSettings(std::uint16_t port) {
    // "office" is the job type that clients send; "Office" is the printer name that appears in the
    // agent's failure message. Other types used in these tests have no entry and are refused.
    nlohmann::json settings = {{"ServerPort", port},
                               {"Printers", {{"office", {{"Name", "Office"}}}}}};
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the function returns and a SIGHUP may follow at once.
    std::ofstream(settings_) << settings.dump();
  }

  static std::string running(std::uint16_t port) {
    return "Print server running on port " + std::to_string(port);
  }

  // Port 0 stands for port_. The reload test passes its new port explicitly, because port_ keeps
  // the one chosen in startAgent.
  std::unique_ptr<WebSocketTestClient> session(std::uint16_t port = 0) {
    auto client = std::make_unique<WebSocketTestClient>();
    EXPECT_TRUE(client->connect("127.0.0.1", port ? port : port_));
    const auto answer = client->upgrade();
    EXPECT_TRUE(answer && answer->status == 101);
    return client;
  }

  // The bracketed texts cannot equal a JSON reply, so a lost connection or a timeout fails the
  // caller's comparison with a readable reason. One frame is read per message, which keeps replies
  // paired with requests.
  static std::string send(WebSocketTestClient& client, const std::string& message) {
    if (!client.sendText(message)) return "<send failed>";
    const auto frame = client.readFrame(10s);
    return frame ? frame->payload : "<no reply>";
  }

  // Members are built in this order and destroyed in reverse: settings_ needs dir_, and agent_ is
  // released before the directory it was started with.
  TempDir dir_;
  fs::path settings_ = dir_ / "settings.json";
  std::uint16_t port_ = 0;
  std::unique_ptr<AgentProcess> agent_;
};

TEST_F(AgentFaultsTest, CupsGoneWhileJobsArriveThenBack) {
  if (::geteuid() != 0 || std::system("command -v cupsd >/dev/null") != 0) {
    GTEST_SKIP() << "needs root and cupsd for a cupsd of its own";
  }
  const fs::path script = fs::path(PRINT_AGENT_SOURCE_DIR) / "tests/soak/private-cupsd.sh";
  auto run = [](const std::string& command) {
    std::string output;
    // If popen fails the output stays empty, which the callers turn into a pid of 0 and catch with
    // ASSERT_GT.
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
      ::pclose(pipe);
    }
    return output;
  };
  // The script's output is parsed as three words: the pid, the server address for CUPS_SERVER, and
  // the folder where printed jobs appear.
  std::istringstream started(run(script.string() + " start " + dir_.path().string()));
  pid_t cupsd = 0;
  std::string server, out;
  started >> cupsd >> server >> out;
  ASSERT_GT(cupsd, 0) << "private cupsd did not start";
  struct Stop {
    // A reference, not a copy: the pid changes when cupsd is resumed below, and the one running at
    // the end is the one to stop.
    pid_t& pid;
    ~Stop() { AgentProbe::terminate(pid, 5s); }
  } stopCupsd{cupsd};

  startAgent({"CUPS_SERVER=" + server});
  const std::string pdf = encodeBase64(makeTestPdf());
  auto client = session();
  EXPECT_EQ(send(*client, job("office", "fault-before.pdf", pdf)), kSuccess);
  // Waits up to 15 s (300 times 50 ms) for the first job to reach the output folder, so that cupsd
  // is not ended while that job is still in its queue.
  for (int i = 0; i < 300 && AgentProbe::jobTitles(out, "fault-").empty(); ++i) {
    std::this_thread::sleep_for(50ms);
  }

  ASSERT_TRUE(AgentProbe::terminate(cupsd, 10s));
  for (int i = 0; i < 3; ++i) {
    const std::string url = "fault-down-" + std::to_string(i) + ".pdf";
    // Success is expected even with CUPS gone, so the reply does not tell whether the job was
    // printed. The failure is looked for in the agent's output, by job title.
    EXPECT_EQ(send(*client, job("office", url, pdf)), kSuccess);
    EXPECT_TRUE(
        agent_->waitForLine("Printing failed: Unable to print " + url + " with Office", 20s))
        << url;
  }
  // The server goes on serving, this connection and new ones.
  EXPECT_EQ(send(*client, job("other", "x.pdf", pdf)), noPrinter("other"));
  EXPECT_EQ(send(*session(), job("other", "y.pdf", pdf)), noPrinter("other"));

  // The agent's environment was fixed at launch, so the resumed cupsd must answer at the same
  // address and write to the same folder for the rest to work.
  cupsd = std::atoi(run(script.string() + " resume " + dir_.path().string()).c_str());
  ASSERT_GT(cupsd, 0) << "private cupsd did not come back";
  EXPECT_EQ(send(*client, job("office", "fault-after.pdf", pdf)), kSuccess);
  std::map<std::string, int> titles;
  for (int i = 0; i < 300 && titles.size() < 2; ++i) {
    std::this_thread::sleep_for(50ms);
    titles = AgentProbe::jobTitles(out, "fault-");
  }
  // The whole map is compared, so a "fault-down-" job that turned up in the folder by now, or a
  // second copy of a good one, would fail the test too.
  EXPECT_EQ(titles, (std::map<std::string, int>{{"fault-after.pdf", 1}, {"fault-before.pdf", 1}}));
  if (titles.size() < 2) {
    for (const auto& line : agent_->lines()) std::printf("agent: %s\n", line.c_str());
    // Diagnostics only: what CUPS says about the jobs, whatever the command's status.
    [[maybe_unused]] const int shown =
        std::system(("CUPS_SERVER=" + server + " lpstat -W all -o; tail -5 " +
                     dir_.path().string() + "/cups/log/error_log")
                        .c_str());
  }
}

TEST_F(AgentFaultsTest, HugeMessageCutOffAndAClientThatNeverReads) {
  startAgent();
  auto other = session();
  EXPECT_EQ(send(*other, job("none", "a.pdf", "")), noPrinter("none"));
  // Taken after a reply on the other session, so its descriptor is included. That session must
  // stay open until the last comparison.
  const std::size_t baseline = AgentProbe::openDescriptors(agent_->pid());

  {
    // Announces a 60 MB message, sends 8 MB of it and goes away.
    auto huge = session();
    // The frame is encoded in full so that its header announces 60 << 20 bytes, then cut to 8 <<
    // 20 bytes, header included. The agent is left waiting for about 52 MB that never come.
    std::string frame =
        WebSocketTestClient::encodeFrame(test::ws::kText, std::string(60 << 20, 'a'));
    frame.resize(8 << 20);
    EXPECT_TRUE(huge->sendRaw(frame));
  }
  EXPECT_EQ(send(*other, job("none", "b.pdf", "")), noPrinter("none"));
  EXPECT_LE(AgentProbe::waitForDescriptorsAtMost(agent_->pid(), baseline, 5s), baseline)
      << "after the cut-off message";

  {
    // Sends jobs and never reads a reply, until the server stops taking them.
    RawConnection stalled(port_);
    ASSERT_TRUE(stalled.connected());
    ASSERT_TRUE(stalled.send(WebSocketTestClient::makeUpgradeRequest()));
    // The 2000-character url makes each message over 2000 bytes, so 100000 of them would be more
    // than 200 MB, far beyond what unread socket buffers should take.
    const std::string message =
        WebSocketTestClient::encodeFrame(test::ws::kText, job("none", std::string(2000, 'u'), ""));
    // Counts messages sent whole. The loop ends at the first one that finds no room for 2 s or
    // fails, so reaching 100000 means that nothing pushed back.
    int sent = 0;
    while (sent < 100000 && stalled.send(message, 2s)) ++sent;
    EXPECT_LT(sent, 100000) << "the server never held back";
    // Others are answered meanwhile.
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(send(*other, job("none", "c.pdf", "")), noPrinter("none"));
  }
  EXPECT_EQ(send(*other, job("none", "d.pdf", "")), noPrinter("none"));
  EXPECT_LE(AgentProbe::waitForDescriptorsAtMost(agent_->pid(), baseline, 5s), baseline);
}

TEST_F(AgentFaultsTest, ThousandIdleConnectionsDoNotSlowOthers) {
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < 4096) {
    // Raises the soft limit no further than the hard one. With a hard limit of 1024 the result is
    // 1024, and the check against 2200 below stops the test before it opens anything.
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);  // the agent inherits it
  }
  ASSERT_GE(files.rlim_cur, 2200u) << "cannot open enough descriptors";
  startAgent();
  auto client = session();
  const std::size_t baseline = AgentProbe::openDescriptors(agent_->pid());

  // Opened in rounds well inside the listen backlog: a handshake made while the accept
  // queue is full waits for the kernel's SYN-ACK retry (1 s, then 2 s, 4 s...).
  constexpr int kConnections = 1000, kRound = 64;
  std::vector<std::unique_ptr<RawConnection>> idle;
  std::size_t open = baseline;
  for (int i = 0; i < kConnections; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(idle.back()->connected()) << i;
    // Half of them upgraded, half plain HTTP that never finishes its request.
    ASSERT_TRUE(idle.back()->send(i % 2 ? WebSocketTestClient::makeUpgradeRequest()
                                        : std::string("GET /printer HTTP/1.1\r\n")));
    // Waits after 64, 128 and so on up to 960, then after the last 40. The agent must hold one
    // more descriptor per connection opened so far before the next round starts.
    if ((i + 1) % kRound == 0 || i + 1 == kConnections)
      open = AgentProbe::waitForDescriptorsAtLeast(agent_->pid(), baseline + i + 1, 10s);
  }
  EXPECT_GE(open, baseline + kConnections);

  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(send(*client, job("none", "e.pdf", "")), noPrinter("none"));
  // The 50 jobs run one after another, so this is the mean round trip. It is printed and not
  // checked; what bounds a reply is the 10 s wait in send().
  const auto perJob = (std::chrono::steady_clock::now() - start) / 50;
  std::printf("[ figure ] reply time with 1000 idle connections: %.2f ms per job\n",
              std::chrono::duration<double, std::milli>(perJob).count());
  auto fresh = session();
  EXPECT_EQ(send(*fresh, job("none", "f.pdf", "")), noPrinter("none"));

  // Closing the idle connections and the fresh session leaves just the client that the baseline
  // already counted.
  idle.clear();
  fresh.reset();
  EXPECT_LE(AgentProbe::waitForDescriptorsAtMost(agent_->pid(), baseline, 10s), baseline);
}

TEST_F(AgentFaultsTest, ReloadOfACorruptOrUnreadableFileKeepsTheSettingsInUse) {
  startAgent();
  const std::string reloaded = "Settings not reloaded";
  // Counts over all the agent's output so far, so the expected number grows by one with each
  // refused reload.
  const auto refusals = [&] {
    std::size_t count = 0;
    for (const auto& line : agent_->lines()) count += line.find(reloaded) != std::string::npos;
    return count;
  };
  // Polls for up to 10 s (500 times 20 ms), then asks for the exact count: one refusal too many
  // fails as well as one missing.
  const auto waitForRefusals = [&](std::size_t count) {
    for (int i = 0; i < 500 && refusals() < count; ++i) std::this_thread::sleep_for(20ms);
    return refusals() == count;
  };
  // Written over: the agent reloads on its own and keeps its settings.
  std::ofstream(settings_) << "{\"ServerPort\": 1, \"Printers\": ";  // cut off
  ASSERT_TRUE(waitForRefusals(1));
  EXPECT_EQ(send(*session(), job("none", "g.pdf", "")), noPrinter("none"));

  // Asked to reload a file that cannot be read. The file is replaced only once the agent has
  // reported the last one: a reload in between would find no file, which means the defaults.
  fs::remove(settings_);
  fs::create_directory(settings_);  // unreadable as a file, even for root
  ASSERT_EQ(::kill(agent_->pid(), SIGHUP), 0);
  ASSERT_TRUE(waitForRefusals(2));
  EXPECT_EQ(send(*session(), job("none", "h.pdf", "")), noPrinter("none"));

  // A good file again: the new port takes over.
  fs::remove(settings_);
  const std::uint16_t next = freeTcpPort();
  writeSettings(next);
  ASSERT_EQ(::kill(agent_->pid(), SIGHUP), 0);
  ASSERT_TRUE(agent_->waitForLine(running(next)));
  EXPECT_EQ(send(*session(next), job("none", "i.pdf", "")), noPrinter("none"));
}

// Saving from the settings window onto a full disk: the old file stays, the window says so.
TEST(SettingsSaveFaults, FullDiskKeepsTheOldFileAndShowsTheFailure) {
  TempDir dir;
  const fs::path mountPoint = dir / "disk";
  fs::create_directory(mountPoint);
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (the store's tests cover RLIMIT_FSIZE)";
  }
  // Declared after dir, so it is destroyed first and the tmpfs is detached before the temporary
  // directory is cleaned up. MNT_DETACH works even while a file on it is still open.
  struct Unmount {
    fs::path path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mountPoint};

  const fs::path file = mountPoint / "settings.json";
  std::ofstream(file) << R"({"ServerPort":8080})";
  {
    std::ofstream filler(mountPoint / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    // Flushing after each block brings the error out at once instead of leaving it in the stream's
    // buffer. The loop ends when the disk takes no more; 64k has room for at most 16 such blocks.
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  JsonFileUserDefaults defaults(file);
  // Records which callbacks the controller makes, in order. An empty list at the end means no
  // rebuild, no restart and no closing of the window.
  std::vector<std::string> events;
  SettingsActions actions;
  actions.rebuildRegistry = [&] { events.push_back("rebuild"); };
  actions.restartServer = [&] { events.push_back("restart"); };
  auto controller = SettingsViewController::create(defaults, actions);
  controller->setWindow(nullptr, [&] { events.push_back("close"); });
  controller->viewDidLoad();
  // The 8000-character name makes the new settings larger than one 4096-byte block, so they cannot
  // slip into a little space left over on the disk.
  controller->printerTable()->printers = {{"receipt", std::string(8000, 'n'), {}, {}, {}}};
  controller->connectionPort.set("9090");
  controller->saveButtonWasClicked();

  EXPECT_EQ(controller->saveError.get(), std::string(SettingsViewController::kSaveFailedMessage));
  EXPECT_EQ(events, std::vector<std::string>{});
  EXPECT_EQ(readFile(file), R"({"ServerPort":8080})");
  // A new instance reads the file again, so the answer comes from the disk and not from what the
  // first instance holds in memory.
  EXPECT_EQ(JsonFileUserDefaults(file).objectForKey("ServerPort"), nlohmann::json(8080));
}

}  // namespace
}  // namespace printagent::test
