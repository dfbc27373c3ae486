// SPDX-License-Identifier: Apache-2.0
#include "app/AppDelegate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/NotificationNames.h"
#include "platform/RunLoopMainQueue.h"
#include "printing/PrinterProtocol.h"
#include "server/WebsocketServerThread.h"
#include "settings/InMemoryUserDefaults.h"
#include "support/AgentProcess.h"

namespace printagent {
namespace {

// Runs a real AppDelegate against recording fakes: a notifier, an updater, a crash reporter,
// in-memory settings and a notification center of its own. The server it launches is a real one
// listening on a TCP port, so the tests check both what the user is told and whether the port
// accepts connections. Server announcements change the status line and post notifications through
// the main queue, which the test thread has to drain itself; a test therefore stores its settings,
// launches or restarts, then polls while draining until the expected state shows.
class RecordingNotifier : public UserNotifier {
 public:
  void post(const UserNotification& notification) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(notification);
  }
  void setResponseHandler(ResponseHandler handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  // Returns a copy made under the lock, so a test can loop over it while further notifications are
  // being recorded.
  std::vector<UserNotification> posted() {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    posted_.clear();
  }
  // Plays the user's click on a notification. Does nothing while no handler has been set, so a
  // test that expects an effect also proves that the delegate installed one.
  void respond(const std::string& identifier, const std::string& action) {
    ResponseHandler handler;
    {
      // The handler is copied under the lock and called after it is released. A handler that posts
      // a notification would otherwise lock the same non-recursive mutex again and hang.
      std::lock_guard lock(mutex_);
      handler = handler_;
    }
    if (handler) handler(identifier, action);
  }

 private:
  std::mutex mutex_;
  std::vector<UserNotification> posted_;
  ResponseHandler handler_;
};

// The count lives in the fixture, not here, because the updater is handed over as a unique_ptr and
// the test keeps no pointer to it. The counter must outlive the updater.
class FakeUpdater : public UpdaterController {
 public:
  explicit FakeUpdater(std::atomic<int>& checks) : checks_(checks) {}
  void startUpdater() override {}
  void checkForUpdates() override { ++checks_; }

 private:
  std::atomic<int>& checks_;
};

class FakeCrashReporter : public CrashReporter {
 public:
  void start(const std::string& dsn) override { startedWith = dsn; }
  void captureError(const std::string&) override {}
  // Empty until start is called, which keeps "never started" apart from "started with an empty
  // DSN".
  std::optional<std::string> startedWith;
};

// The least a printer needs for the failure notification: a name to show.
class NamedPrinter : public PrinterProtocol {
 public:
  explicit NamedPrinter(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }

 private:
  std::string name_;
};

// Whether something listens on the port at 127.0.0.1. A completed TCP connect is enough; no
// WebSocket upgrade is sent, so this says nothing about which run of the server, or even which
// program, holds the port.
bool accepts(std::int64_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

class AppDelegateTest : public ::testing::Test {
 protected:
  // The default bundle has a name but no "SentryDSN". Subclasses pass another bundle, since it is
  // fixed once the delegate is built.
  explicit AppDelegateTest(
      BundleInfo bundle = BundleInfo(std::map<std::string, std::string, std::less<>>{
          {"CFBundleName", "Agent"}}))
      : delegate_(AppEnvironment{
            .mainQueue = queue_,
            .userDefaults = defaults_,
            .notifier = notifier_,
            .bundle = std::move(bundle),
            .serverOptions = {},
            .crashReporter = &crashReporter_,
            .makeUpdater = [this](UpdateUserDriver&) -> std::unique_ptr<UpdaterController> {
              return std::make_unique<FakeUpdater>(checks_);
            },
            .notifications = &center_,
            .dataFolder = {},
        }) {
    // Stored after the delegate is built but before any launch, so a test can still replace it
    // with storePort before it calls applicationDidFinishLaunching.
    storePort(test::freeTcpPort());  // never the real agent's port
    // Records each title the status line is given, so that a state shown for a moment between two
    // polls is still seen. RestartToNewPortShowsNoStoppedState relies on this.
    delegate_.statusMenu().addObserver([this](std::size_t index) {
      if (index == delegate_.statusMenuItem()) {
        statusHistory_.push_back(delegate_.statusMenu().item(index).title);
      }
    });
  }

  void storePort(std::int64_t port) { defaults_.setObject("ServerPort", port); }

  std::string status() { return delegate_.statusMenu().item(delegate_.statusMenuItem()).title; }

  // Runs the main queue (this thread) until the condition holds; false after 10 s.
  template <typename Condition>
  bool runUntil(Condition condition) {
    for (int i = 0; i < 1000; ++i) {
      // Drained before the check, because status changes wait in this queue: a loop that just
      // slept would never see them. 1000 rounds of 10 ms give the 10 s limit, plus the time the
      // queued work and the condition take.
      queue_.drain();
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Returns at once when the line already has this text, even if it stems from an earlier run on
  // the same port. A test that restarts on one port needs a further check.
  bool runUntilStatus(const std::string& text) {
    return runUntil([&] { return status() == text; });
  }

  // The bodies of the server notifications since the last clear, oldest first, so back() is the
  // latest announcement.
  std::vector<std::string> serverBodies() {
    std::vector<std::string> bodies;
    for (const auto& notification : notifier_.posted()) {
      if (notification.identifier == "ServerStatusChange") bodies.push_back(notification.body);
    }
    return bodies;
  }

  RunLoopMainQueue queue_;
  InMemoryUserDefaults defaults_;
  RecordingNotifier notifier_;
  FakeCrashReporter crashReporter_;
  NotificationCenter center_;
  std::atomic<int> checks_{0};
  std::vector<std::string> statusHistory_;
  // Declared last on purpose: members are built in order, and the delegate's environment and the
  // status observer use those above. It is also destroyed first, while they still exist.
  AppDelegate delegate_;
};

// Calls the observers directly, without a launch. The port in the texts is therefore 12212
// although the fixture has stored another one.
TEST_F(AppDelegateTest, ServerAnnouncementsSetStatusLineAndNotify) {
  struct Case {
    void (AppDelegate::*observer)();
    const char* status;
    const char* body;
  };
  // Without a server thread the port read is 12212.
  const Case cases[] = {
      {&AppDelegate::serverDidStart, "Print server running on port 12212",
       "Print server has been started on port 12212."},
      {&AppDelegate::serverFailedToLaunch, "Print server not running",
       "Unable to start print server. Check that port 12212 is available."},
      {&AppDelegate::serverDidStop, "Print server not running", "Print server has stopped."},
  };
  EXPECT_EQ(status(), "Print server not running");
  for (const auto& c : cases) {
    (delegate_.*c.observer)();
    EXPECT_TRUE(notifier_.posted().empty()) << "status work runs on the main queue";
    queue_.drain();
    EXPECT_EQ(status(), c.status);
    const auto posted = notifier_.posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].identifier, "ServerStatusChange");
    EXPECT_EQ(posted[0].title, "Print server");
    EXPECT_EQ(posted[0].body, c.body);
    EXPECT_FALSE(posted[0].defaultSound);
    EXPECT_FALSE(posted[0].category);
    // Each case expects exactly one notification, so the previous case's must go.
    notifier_.clear();
  }
}

TEST_F(AppDelegateTest, PrintFailureNotification) {
  const auto office = std::make_shared<NamedPrinter>("Office");
  struct Case {
    const char* name;
    UserInfo userInfo;
    // None when the user info is incomplete or of the wrong type and nothing may be posted.
    std::optional<std::pair<std::string, std::string>> identifierAndBody;
  };
  // An empty file name still counts as a name: it gives the identifier "PrintError-" and a body
  // with two spaces, "Unable to print  with Office". A missing key or a value of another type,
  // such as 42 for the file, suppresses the notification.
  const Case cases[] = {
      {"complete",
       {{"file", std::string("report.pdf")}, {"printer", std::shared_ptr<PrinterProtocol>(office)}},
       std::pair{"PrintError-report.pdf", "Unable to print report.pdf with Office"}},
      {"empty url",
       {{"file", std::string()}, {"printer", std::shared_ptr<PrinterProtocol>(office)}},
       std::pair{"PrintError-", "Unable to print  with Office"}},
      {"no printer", {{"file", std::string("report.pdf")}}, std::nullopt},
      {"printer of another kind",
       {{"file", std::string("report.pdf")}, {"printer", std::string("Office")}},
       std::nullopt},
      {"file not text",
       {{"file", 42}, {"printer", std::shared_ptr<PrinterProtocol>(office)}},
       std::nullopt},
      {"no user info", {}, std::nullopt},
  };
  delegate_.applicationDidFinishLaunching();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notifier_.clear();
    // The result is read right after the post, without draining the queue, so the delegate has to
    // handle this notification within the call.
    center_.post(kPrintFailureNotification, c.userInfo);
    std::vector<UserNotification> failures;
    for (const auto& n : notifier_.posted()) {
      if (n.identifier.rfind("PrintError-", 0) == 0) failures.push_back(n);
    }
    if (!c.identifierAndBody) {
      EXPECT_TRUE(failures.empty());
      continue;
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].identifier, c.identifierAndBody->first);
    EXPECT_EQ(failures[0].title, "Printing failed");
    EXPECT_EQ(failures[0].body, c.identifierAndBody->second);
    EXPECT_TRUE(failures[0].defaultSound);
    EXPECT_FALSE(failures[0].category);
  }
}

// The two calls differ just in the last flag, and one notification must come of them. The texts
// show the version "2.1", not the build "210".
TEST_F(AppDelegateTest, UpdateNotificationOnlyForScheduledChecks) {
  delegate_.willHandleShowingUpdate(false, {"210", "2.1", "https://example.org/x"}, {false});
  delegate_.willHandleShowingUpdate(false, {"210", "2.1", "https://example.org/x"}, {true});
  const auto posted = notifier_.posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].identifier, "UpdateCheck");
  EXPECT_EQ(posted[0].title, "New Agent update is available");
  EXPECT_EQ(posted[0].body, "Agent version 2.1 is now available.");
  EXPECT_TRUE(posted[0].defaultSound);
  EXPECT_EQ(posted[0].category, "alarm");
  EXPECT_TRUE(posted[0].offersDefaultAction);
  EXPECT_TRUE(delegate_.supportsGentleScheduledUpdateReminders());
}

class UnnamedBundleTest : public AppDelegateTest {
 protected:
  UnnamedBundleTest() : AppDelegateTest(BundleInfo{}) {}
};

// Calls postUpdateNotification directly. Without a name the title drops it and the body begins
// with "Version" instead of "Agent version".
TEST_F(UnnamedBundleTest, UpdateNotificationWithoutApplicationName) {
  delegate_.postUpdateNotification({"2.1", "2.1", ""}, {false});
  const auto posted = notifier_.posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].title, "New update is available");
  EXPECT_EQ(posted[0].body, "Version 2.1 is now available.");
}

TEST_F(UnnamedBundleTest, LaunchWithoutDsnStartsNoCrashReporting) {
  storePort(test::freeTcpPort());
  delegate_.applicationDidFinishLaunching();
  EXPECT_FALSE(crashReporter_.startedWith);
}

TEST_F(AppDelegateTest, ClickOnUpdateNotificationStartsUserCheck) {
  delegate_.applicationDidFinishLaunching();
  struct Case {
    const char* identifier;
    const char* action;
    int checks;
  };
  // Identifier and action must both match: "UpdateCheck" with "other" starts no check, nor does
  // "default" on another notification.
  const Case cases[] = {
      {"UpdateCheck", "default", 1},
      {"UpdateCheck", "other", 0},
      {"ServerStatusChange", "default", 0},
      {"PrintError-report.pdf", "default", 0},
  };
  for (const auto& c : cases) {
    checks_ = 0;
    int completions = 0;
    // The completion has to run exactly once for each response, including those that are ignored.
    delegate_.userNotificationCenterDidReceiveResponse(c.identifier, c.action,
                                                       [&] { ++completions; });
    EXPECT_EQ(checks_, c.checks) << c.identifier << " " << c.action;
    EXPECT_EQ(completions, 1);
  }
  // The notifier's clicks reach the same handler.
  checks_ = 0;
  notifier_.respond("UpdateCheck", "default");
  EXPECT_EQ(checks_, 1);
}

TEST_F(AppDelegateTest, LaunchBuildsMenuAndStartsServer) {
  const std::int64_t port = test::freeTcpPort();
  storePort(port);
  delegate_.applicationDidFinishLaunching();
  EXPECT_FALSE(crashReporter_.startedWith);  // no "SentryDSN" in the bundle

  std::vector<std::tuple<std::string, bool, bool>> menu;
  for (const auto& item : delegate_.statusMenu().items()) {
    menu.emplace_back(item.title, item.enabled, item.separator);
  }
  const std::vector<std::tuple<std::string, bool, bool>> expected = {
      {"Print server not running", false, false}, {"", false, true},      {"Settings", true, false},
      {"Check for updates", true, false},         {"About", true, false}, {"Exit", true, false}};
  // Compared before the queue is drained, so the first entry still reads "not running" even if the
  // server is already up.
  EXPECT_EQ(menu, expected);

  const std::string running = "Print server running on port " + std::to_string(port);
  ASSERT_TRUE(runUntilStatus(running));
  EXPECT_EQ(serverBodies(), std::vector<std::string>{"Print server has been started on port " +
                                                     std::to_string(port) + "."});
  EXPECT_TRUE(accepts(port));

  // Indexes follow the menu above, with the separator counted: 0 is the status line, 2 Settings, 3
  // the update check.
  delegate_.statusMenu().activate(3);
  EXPECT_EQ(checks_, 1);
  int settingsOpened = 0;
  AppDelegate::UiCallbacks callbacks;
  callbacks.openSettingsWindow = [&] { ++settingsOpened; };
  delegate_.setUiCallbacks(std::move(callbacks));
  delegate_.statusMenu().activate(2);
  delegate_.statusMenu().activate(0);  // the status line cannot be chosen
  EXPECT_EQ(settingsOpened, 1);
}

TEST_F(AppDelegateTest, RestartToNewPortShowsNoStoppedState) {
  const std::int64_t first = test::freeTcpPort();
  storePort(first);
  delegate_.applicationDidFinishLaunching();
  ASSERT_TRUE(runUntilStatus("Print server running on port " + std::to_string(first)));

  std::int64_t second = test::freeTcpPort();
  while (second == first) second = test::freeTcpPort();
  storePort(second);
  delegate_.restartServer();
  // The new server thread is in place as soon as restartServer returns, before it has announced
  // itself.
  EXPECT_EQ(delegate_.websocketServer()->port(), second);
  ASSERT_TRUE(runUntilStatus("Print server running on port " + std::to_string(second)));
  // Polled, because the old run may let go of its port some time after the new one is up.
  EXPECT_TRUE(runUntil([&] { return !accepts(first); }));
  EXPECT_TRUE(accepts(second));

  const std::vector<std::string> expected = {
      "Print server running on port " + std::to_string(first),
      "Print server running on port " + std::to_string(second)};
  // Two entries and no "Print server not running" between them: the stop of the replaced run must
  // not reach the status line.
  EXPECT_EQ(statusHistory_, expected);
  EXPECT_EQ(serverBodies().size(), 2u);
}

TEST_F(AppDelegateTest, ServerOptionsFollowTheStoredExposureSettings) {
  defaults_.setObject("ListenAddress", "loopback");
  // Mixed case on purpose: the options must hold the origin in lower case.
  defaults_.setObject("AllowedOrigins", nlohmann::json::array({"HTTPS://Shop.example.com"}));
  delegate_.applicationDidFinishLaunching();
  const SettingsActions actions = delegate_.settingsActions();
  // Refers to the options of the current server thread, so it must not be used after the restart
  // below, which puts another thread in its place.
  const ServerOptions& first = delegate_.websocketServer()->options();
  EXPECT_TRUE(first.loopbackOnly);
  EXPECT_EQ(first.allowedOrigins, std::vector<std::string>{"https://shop.example.com"});
  EXPECT_FALSE(actions.serverOptionsChanged());

  defaults_.setObject("AllowedOrigins", nlohmann::json::array());
  EXPECT_TRUE(actions.serverOptionsChanged());
  // Puts the origin back, now in lower case, so that the listen address is the one remaining
  // difference and the next check tests it alone.
  defaults_.setObject("AllowedOrigins", nlohmann::json::array({"https://shop.example.com"}));
  defaults_.setObject("ListenAddress", "all");
  EXPECT_TRUE(actions.serverOptionsChanged());
  actions.restartServer();
  EXPECT_FALSE(delegate_.websocketServer()->options().loopbackOnly);
  EXPECT_FALSE(actions.serverOptionsChanged());

  // The start on every interface says so (the first run, replaced at once, may never have
  // announced itself).
  const std::string port =
      std::to_string(defaults_.objectForKey("ServerPort")->get<std::int64_t>());
  const std::string openBody = "Print server has been started on port " + port +
                               ". It listens on all network interfaces: other computers can print.";
  EXPECT_TRUE(
      runUntil([&] { return !serverBodies().empty() && serverBodies().back() == openBody; }));
}

TEST_F(AppDelegateTest, StartOnThisComputerOnlyKeepsThePlainAnnouncement) {
  defaults_.setObject("ListenAddress", "loopback");
  delegate_.applicationDidFinishLaunching();
  const std::string port =
      std::to_string(defaults_.objectForKey("ServerPort")->get<std::int64_t>());
  ASSERT_TRUE(runUntil([&] { return !serverBodies().empty(); }));
  EXPECT_EQ(serverBodies(),
            std::vector<std::string>{"Print server has been started on port " + port + "."});
}

// The fixture stores nothing but "ServerPort", so this covers the default for a missing
// "ListenAddress".
TEST_F(AppDelegateTest, NothingStoredListensOnThisComputerOnly) {
  delegate_.applicationDidFinishLaunching();
  EXPECT_TRUE(delegate_.websocketServer()->options().loopbackOnly);
}

TEST_F(AppDelegateTest, PortInUseShowsLaunchFailure) {
  // Takes a port before the agent can. The address is left with port 0, so the system picks a free
  // one, which getsockname then reads back.
  const int blocker = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(blocker, 1), 0);
  socklen_t length = sizeof address;
  getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
  const std::int64_t port = ntohs(address.sin6_port);
  storePort(port);

  delegate_.applicationDidFinishLaunching();
  // Waits for the notification rather than the status line, which reads "Print server not running"
  // before the launch as well and would end the wait too early.
  ASSERT_TRUE(runUntil([&] { return !serverBodies().empty(); }));
  EXPECT_EQ(status(), "Print server not running");
  EXPECT_EQ(serverBodies(),
            std::vector<std::string>{"Unable to start print server. Check that port " +
                                     std::to_string(port) + " is available."});
  // The failed server thread is kept and still reports the port it tried.
  EXPECT_EQ(delegate_.websocketServer()->port(), port);
  close(blocker);
}

// Restarts three times in a row without draining the queue, so replaced runs can be stopped at any
// stage of their launch. In the end just the last run may hold a port and be the latest to
// announce itself.
TEST_F(AppDelegateTest, RestartWhileLaunchingLeavesOneServer) {
  delegate_.applicationDidFinishLaunching();
  // Lets the first launch settle, so its announcement is cleared below and not mistaken for one of
  // the restarts'.
  ASSERT_TRUE(runUntil([&] { return serverBodies().size() == 1; }));
  notifier_.clear();
  struct Case {
    const char* name;
    bool samePort;
  };
  for (const auto& c : {Case{"same port", true}, Case{"other port", false}}) {
    SCOPED_TRACE(c.name);
    const std::int64_t first = test::freeTcpPort();
    std::int64_t second = c.samePort ? first : test::freeTcpPort();
    while (!c.samePort && second == first) second = test::freeTcpPort();

    storePort(first);
    delegate_.restartServer();  // still launching when the next restarts come
    delegate_.restartServer();
    storePort(second);
    delegate_.restartServer();

    const std::string running = "Print server running on port " + std::to_string(second);
    ASSERT_TRUE(runUntilStatus(running));
    // With one port for all runs, the first port is the current one and must stay open.
    if (!c.samePort) {
      EXPECT_TRUE(runUntil([&] { return !accepts(first); }));
    }
    // On the same port the status may come from a replaced run that has just let go of the
    // port; the current run binds it right after.
    EXPECT_TRUE(runUntil([&] { return accepts(second); }));
    // A new run that tried the port before the old one released it would report a launch failure
    // here.
    for (const auto& body : serverBodies()) {
      EXPECT_EQ(body.find("Unable"), std::string::npos) << body;
    }
    // A replaced run may have announced itself while it was current, never afterwards.
    // The status may already name the port from an earlier run of it; the current run
    // launches (and announces) once that run has let go of the port.
    EXPECT_EQ(delegate_.websocketServer()->port(), second);
    ASSERT_TRUE(runUntil([&] { return delegate_.websocketServer()->launchContext() != nullptr; }));
    const std::string started =
        "Print server has been started on port " + std::to_string(second) + ".";
    EXPECT_TRUE(runUntil([&] {
      const auto bodies = serverBodies();
      return !bodies.empty() && bodies.back() == started;
    }));
    EXPECT_EQ(status(), running);
    // Leaves the next case with an empty record, so its last body cannot come from this one.
    notifier_.clear();
  }
}

}  // namespace
}  // namespace printagent
