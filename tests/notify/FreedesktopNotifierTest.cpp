// SPDX-License-Identifier: Apache-2.0
#include "notify/FreedesktopNotifier.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "support/NotificationRecorder.h"

namespace printagent {
namespace {

using test::NotificationRecorder;

// Posts notifications through a FreedesktopNotifier to a NotificationRecorder that plays the
// desktop's notification server on a test bus, then compares what arrived. Traffic also runs the
// other way: the recorder closes a notification or invokes its action, and the notifier must
// relate the server's number to the identifier it was posted under. The recorder has to be ready
// before the notifier connects. Without a test bus these tests are skipped, or fail on CI; the
// unreachable address test needs no bus.
class FreedesktopNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto address = test::testBusAddress();
    if (!address) {
      if (test::runningOnCi()) FAIL() << "PRINT_AGENT_TEST_BUS_ADDRESS is not set";
      GTEST_SKIP() << "no test bus (PRINT_AGENT_TEST_BUS_ADDRESS)";
    }
    recorder_ = std::make_unique<NotificationRecorder>(*address);
    // A fatal failure here keeps the test body from running, so the tests can use both pointers
    // unchecked.
    ASSERT_TRUE(recorder_->waitUntilReady());
    notifier_ = FreedesktopNotifier::connect(*address, {});
    ASSERT_NE(notifier_, nullptr);
  }

  // Declared before the notifier and therefore destroyed after it: the server outlives its client.
  std::unique_ptr<NotificationRecorder> recorder_;
  std::unique_ptr<FreedesktopNotifier> notifier_;
};

TEST_F(FreedesktopNotifierTest, SendsTitleBodyHintsAndReplacesByIdentifier) {
  // After identifier, title and body come three options, visible in the records below: the first
  // flag adds the sound hint, the optional string becomes the category hint, and the last flag
  // adds the "Show" action.
  notifier_->post({"ServerStatusChange", "Print server", "Print server has stopped.", false,
                   std::nullopt, false});
  notifier_->post({"PrintError-report.pdf", "Printing failed",
                   "Unable to print report.pdf with Office", true, std::nullopt, false});
  notifier_->post({"UpdateCheck", "New Print Agent update is available",
                   "Print Agent version 2.1 is now available.", true, "alarm", true});
  // Same identifier as the first: it takes that notification's place.
  notifier_->post({"ServerStatusChange", "Print server",
                   "Print server has been started on port 12212.", false, std::nullopt, false});

  const auto records = recorder_->waitForRecords(4);
  ASSERT_EQ(records.size(), 4u);
  for (const auto& record : records) {
    EXPECT_EQ(record["app_name"], "Print Agent");
    // In the notification protocol -1 leaves the time on screen to the server.
    EXPECT_EQ(record["expire_timeout"], -1);
  }
  EXPECT_EQ(records[0]["summary"], "Print server");
  EXPECT_EQ(records[0]["body"], "Print server has stopped.");
  EXPECT_EQ(records[0]["hints"], nlohmann::json::object());
  EXPECT_EQ(records[0]["actions"], nlohmann::json::array());
  // Zero means that nothing is replaced; the fourth record carries this one's id instead.
  EXPECT_EQ(records[0]["replaces_id"], 0);

  EXPECT_EQ(records[1]["summary"], "Printing failed");
  EXPECT_EQ(records[1]["body"], "Unable to print report.pdf with Office");
  EXPECT_EQ(records[1]["hints"], (nlohmann::json{{"sound-name", "message-new-instant"}}));

  EXPECT_EQ(records[2]["hints"],
            (nlohmann::json{{"sound-name", "message-new-instant"}, {"category", "alarm"}}));
  // Actions travel as a flat list of key and label pairs. "default" is the key for a click on the
  // notification itself.
  EXPECT_EQ(records[2]["actions"], (nlohmann::json{"default", "Show"}));

  EXPECT_EQ(records[3]["replaces_id"], records[0]["id"]);
  EXPECT_EQ(records[3]["body"], "Print server has been started on port 12212.");

  // Once the desktop has closed it, the identifier starts a new notification.
  recorder_->close(records[3]["id"].get<std::uint32_t>());
  // A post after the close round trip: the signal was read before this Notify's reply.
  notifier_->post({"PrintError-other.pdf", "Printing failed", "x", true, std::nullopt, false});
  notifier_->post({"ServerStatusChange", "Print server", "Print server has stopped.", false,
                   std::nullopt, false});
  const auto later = recorder_->waitForRecords(6);
  ASSERT_EQ(later.size(), 6u);
  // Index 5 is the second post after the close. Had the notifier kept the closed id, it would
  // appear here instead of 0.
  EXPECT_EQ(later[5]["replaces_id"], 0);
}

TEST_F(FreedesktopNotifierTest, ClickOnNotificationReachesResponseHandler) {
  // The lock and condition variable allow the handler to run on a thread other than the test's.
  std::mutex mutex;
  std::condition_variable responded;
  std::vector<std::pair<std::string, std::string>> responses;
  notifier_->setResponseHandler([&](const std::string& identifier, const std::string& action) {
    std::lock_guard lock(mutex);
    responses.emplace_back(identifier, action);
    responded.notify_all();
  });
  notifier_->post({"UpdateCheck", "New update is available", "Version 2.1 is now available.", true,
                   "alarm", true});
  const auto records = recorder_->waitForRecords(1);
  ASSERT_EQ(records.size(), 1u);
  // The server knows only its number, so the handler getting "UpdateCheck" shows that the notifier
  // mapped it back.
  recorder_->invokeAction(records[0]["id"].get<std::uint32_t>(), "default");
  recorder_->invokeAction(999, "default");  // not ours: ignored

  std::unique_lock lock(mutex);
  // The predicate covers a response that came before the wait began, as well as spurious wakeups.
  ASSERT_TRUE(
      responded.wait_for(lock, std::chrono::seconds(10), [&] { return !responses.empty(); }));
  EXPECT_EQ(responses.front(), (std::pair<std::string, std::string>{"UpdateCheck", "default"}));
}

TEST(FreedesktopNotifierMarkupTest, BodiesAreEscapedForAServerThatReadsMarkupOnly) {
  const auto address = test::testBusAddress();
  if (!address) {
    if (test::runningOnCi()) FAIL() << "PRINT_AGENT_TEST_BUS_ADDRESS is not set";
    GTEST_SKIP() << "no test bus (PRINT_AGENT_TEST_BUS_ADDRESS)";
  }
  // Holds all three characters that need escaping, as a web address or a printer name might bring
  // them.
  const std::string body = "Unable to print https://x.example/?a=1&b=<img src=y> with <Office>";
  struct Case {
    bool bodyMarkup;
    std::string shown;
  };
  const Case cases[] = {
      {false, body},
      {true, "Unable to print https://x.example/?a=1&amp;b=&lt;img src=y&gt; with &lt;Office&gt;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bodyMarkup ? "body-markup" : "plain bodies");
    // Each case gets a new recorder and a new connection, because the capability answer is kept
    // for the life of a connection.
    NotificationRecorder recorder(*address, {.bodyMarkup = c.bodyMarkup});
    ASSERT_TRUE(recorder.waitUntilReady());
    auto notifier = FreedesktopNotifier::connect(*address, {});
    ASSERT_NE(notifier, nullptr);
    // Several posts on one connection, so that a capability query per post would show in the count
    // below. The identifiers differ, so none replaces another.
    for (int i = 0; i < 3; ++i) {
      notifier->post({"PrintError-" + std::to_string(i), "Printing <failed>", body, true,
                      std::nullopt, false});
    }
    const auto records = recorder.waitForRecords(3);
    ASSERT_EQ(records.size(), 3u);
    for (const auto& record : records) {
      EXPECT_EQ(record["body"], c.shown);
      EXPECT_EQ(record["summary"], "Printing <failed>");  // a summary is never markup
    }
    EXPECT_EQ(recorder.capabilityQueries(), 1u);  // asked once for the connection
  }
}

TEST(FreedesktopNotifierConnectTest, UnreachableBusGivesNothing) {
  // A failed connection is reported as a null pointer, not as an exception, so callers have to
  // test for it.
  EXPECT_EQ(FreedesktopNotifier::connect("unix:path=/nonexistent/bus.sock", {}), nullptr);
}

}  // namespace
}  // namespace printagent
