// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "platform/NotificationCenter.h"
#include "platform/NotificationNames.h"
#include "server/WebsocketServerThread.h"
#include "support/WebSocketTestClient.h"

namespace printagent {
namespace {

using namespace std::chrono_literals;

// Counts the server announcements posted on a private notification centre.
class WebsocketServerThreadTest : public ::testing::Test {
 protected:
  // Each observer counts under its own notification's name. It captures `name` by value, as the
  // loop variable is gone when it runs, and takes the lock because the test thread may be reading
  // the counts.
  void SetUp() override {
    for (const char* name :
         {kServerStartNotification, kServerLaunchFailureNotification, kServerErrorNotification}) {
      center_.addObserver(name, [this, name](const UserInfo&) {
        std::lock_guard lock(mutex_);
        ++posted_[name];
      });
    }
  }

  // The environment points into the fixture, so a thread must end before the fixture does; the
  // tests hold it in a local. Reported errors are counted in the same map, so comparing the whole
  // map also proves that none was reported.
  std::unique_ptr<WebsocketServerThread> makeThread(std::int64_t port) {
    ServerEnvironment environment;
    environment.notifications = &center_;
    environment.reportError = [this](const std::string&) {
      std::lock_guard lock(mutex_);
      ++posted_["reportError"];
    };
    return std::make_unique<WebsocketServerThread>(port, std::move(environment));
  }

  // Returns a copy made under the lock, so callers can compare it while the server goes on
  // posting.
  std::map<std::string, int> posted() {
    std::lock_guard lock(mutex_);
    return posted_;
  }

  // Waits until the thread has posted its launch outcome.
  void awaitAnnouncement() {
    // Polls for at most 500 * 10 ms = 5 s and gives up silently, so callers check the outcome.
    // Counts left by an earlier thread end the wait at once.
    for (int i = 0; i < 500 && posted().empty(); ++i) std::this_thread::sleep_for(10ms);
  }

  NotificationCenter center_;
  std::mutex mutex_;
  std::map<std::string, int> posted_;
};

TEST_F(WebsocketServerThreadTest, StartsServesAndStopsQuietlyThroughTheHandle) {
  auto thread = makeThread(0);
  EXPECT_EQ(thread->launchContext(), nullptr);
  thread->start();
  awaitAnnouncement();
  // Compares the whole map, so an extra announcement fails as well.
  EXPECT_EQ(posted(), (std::map<std::string, int>{{kServerStartNotification, 1}}));
  auto context = thread->launchContext();
  ASSERT_NE(context, nullptr);

  test::WebSocketTestClient client;  // IPv4 client on the dual-stack listener
  ASSERT_TRUE(client.connect("127.0.0.1", context->port()));
  auto answer = client.upgrade();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 101);

  // The count is still 1 while the server runs; waitFor succeeds only once the stop has gone
  // through.
  EXPECT_EQ(thread->waiter().count(), 1);
  context->stop();
  ASSERT_TRUE(thread->waiter().waitFor(5s));
  EXPECT_EQ(posted(), (std::map<std::string, int>{{kServerStartNotification, 1}}));
  EXPECT_EQ(thread->launchContext(), context);  // kept after the end
  EXPECT_TRUE(client.waitForPeerClose());
  test::WebSocketTestClient late;
  EXPECT_FALSE(late.connect("127.0.0.1", context->port()));
  context->stop();  // harmless once ended
}

TEST_F(WebsocketServerThreadTest, PortInUseIsALaunchFailure) {
  auto first = makeThread(0);
  first->start();
  awaitAnnouncement();
  ASSERT_NE(first->launchContext(), nullptr);

  // `first` stays alive here, which keeps its port taken.
  auto second = makeThread(first->launchContext()->port());
  second->start();
  // awaitAnnouncement would return at once, because the first server's start is already counted.
  ASSERT_TRUE(second->waiter().waitFor(5s));
  EXPECT_EQ(second->launchContext(), nullptr);
  EXPECT_EQ(posted(), (std::map<std::string, int>{{kServerStartNotification, 1},
                                                  {kServerLaunchFailureNotification, 1}}));
}

TEST_F(WebsocketServerThreadTest, PortOutsideTheTcpRangeIsALaunchFailure) {
  // Neither value may be cut to 16 bits: 70000 would become 4464 and -1 would become 65535, both
  // real ports.
  for (std::int64_t port : {std::int64_t{70000}, std::int64_t{-1}}) {
    SCOPED_TRACE(port);
    posted_.clear();
    auto thread = makeThread(port);
    thread->start();
    ASSERT_TRUE(thread->waiter().waitFor(5s));
    EXPECT_EQ(thread->launchContext(), nullptr);
    EXPECT_EQ(posted(), (std::map<std::string, int>{{kServerLaunchFailureNotification, 1}}));
  }
}

TEST_F(WebsocketServerThreadTest, RequestStopWhileLaunchingLeavesNoServer) {
  // The stop may come before or after the launch finishes; repeating gives both orders a chance.
  for (int round = 0; round < 20; ++round) {
    auto thread = makeThread(0);
    thread->start();
    thread->requestStop();
    ASSERT_TRUE(thread->waiter().waitFor(5s));
    // Either outcome is accepted, but a context that exists must no longer take connections.
    if (auto context = thread->launchContext()) {
      test::WebSocketTestClient client;
      EXPECT_FALSE(client.connect("127.0.0.1", context->port()));
    }
  }
  // The start count is left open, since the server may have started before the stop; a requested
  // stop must count neither as a launch failure nor as an error.
  auto counts = posted();
  EXPECT_EQ(counts.count(kServerLaunchFailureNotification), 0u);
  EXPECT_EQ(counts.count(kServerErrorNotification), 0u);
}

}  // namespace
}  // namespace printagent
