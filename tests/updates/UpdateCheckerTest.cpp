// SPDX-License-Identifier: Apache-2.0
#include "updates/UpdateChecker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "support/TestHttpServer.h"

namespace printagent {
namespace {

using test::TestHttpServer;

// Checks the update path from the bottom up: version ordering, feed parsing, then whole checks
// against a local HTTP server. In the whole checks a feed is served or left unreachable, the
// checker fetches it, and a recording driver stores the callbacks under a mutex so that the test
// thread can wait for them. A scheduled check is started with startUpdater and a user check with
// checkForUpdates; a newer version is announced for either, while a failure is reported as a
// result for the user's check.
TEST(VersionComparisonTest, OrdersVersionsComponentByComponent) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const Case cases[] = {
      {"1.10", "1.9", 1},   {"1.2", "1.2.0", 0},   {"1.2.0.0", "1.2", 0}, {"2.0", "10.0", -1},
      {"1.0b1", "1.0", -1}, {"1.0b2", "1.0b1", 1}, {"0.1.0", "0.1.0", 0}, {"1.01", "1.1", 0},
      {"1.2.1", "1.2", 1},  {"3", "2.99.99", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, so each row also tests the opposite case; for
    // equal versions -0 is still 0.
    EXPECT_EQ(compareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(AppcastTest, ReadsItemsFromElementsAndEnclosureAttributes) {
  const auto items = parseAppcast(R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel>
    <item><title>2.1</title><sparkle:version>210</sparkle:version>
      <sparkle:shortVersionString>2.1</sparkle:shortVersionString>
      <enclosure url="https://example.org/agent-2.1.deb" length="1" type="application/octet-stream"/></item>
    <item><enclosure url="https://example.org/agent-1.9.deb" sparkle:version="1.9"/></item>
    <item><title>no version</title></item>
  </channel>
</rss>)");
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  // The version element is what gets compared, and the short string is what gets displayed. The
  // next item has just an attribute, 1.9, which then serves as both; the third has no version and
  // is dropped.
  EXPECT_EQ((*items)[0], (AppcastItem{"210", "2.1", "https://example.org/agent-2.1.deb"}));
  EXPECT_EQ((*items)[1], (AppcastItem{"1.9", "1.9", "https://example.org/agent-1.9.deb"}));
  // A wrong root element or unclosed XML gives no value at all, which callers can tell apart from
  // a feed with an empty list.
  EXPECT_FALSE(parseAppcast("<html><body>not a feed</body></html>"));
  EXPECT_FALSE(parseAppcast("<rss><channel>"));
}

// Puts an old 1.5 item without an enclosure ahead of the wanted one, so a checker that simply took
// the first item would miss the update.
std::string feedWith(const std::string& version) {
  return "<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>"
         "<item><sparkle:version>1.5</sparkle:version></item>"
         "<item><sparkle:version>" +
         version + "</sparkle:version><sparkle:shortVersionString>" + version +
         "</sparkle:shortVersionString><enclosure url=\"https://example.org/agent-" + version +
         ".deb\"/></item></channel></rss>";
}

// Records what the checker tells the application.
class RecordingDriver : public UpdateUserDriver {
 public:
  bool supportsGentleScheduledUpdateReminders() const override { return true; }
  void willHandleShowingUpdate(bool, const AppcastItem& update, const UpdateState& state) override {
    std::lock_guard lock(mutex_);
    shown_.emplace_back(update, state.userInitiated);
    changed_.notify_all();
  }
  void userUpdateCheckFinished(const UpdateCheckResult& result) override {
    std::lock_guard lock(mutex_);
    results_.push_back(result);
    changed_.notify_all();
  }
  // Returns after ten seconds even if too few results came, so callers must assert the size before
  // indexing. The copy is made while the lock is still held, since callbacks may go on adding
  // entries.
  std::vector<UpdateCheckResult> waitForResults(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return results_.size() >= count; });
    return results_;
  }
  std::vector<std::pair<AppcastItem, bool>> waitForShown(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return shown_.size() >= count; });
    return shown_;
  }
  std::vector<std::pair<AppcastItem, bool>> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<AppcastItem, bool>> shown_;
  std::vector<UpdateCheckResult> results_;
};

// Plain http is added to the protocols because the test server's feed is read over it. The
// five-second request timeout stays below the driver's ten-second wait, so a timed-out request can
// still be reported in time.
UpdateChecker::Options optionsFor(const std::string& feedUrl) {
  UpdateChecker::Options options;
  options.feedUrl = feedUrl;
  options.currentVersion = "2.0";
  options.requestTimeout = std::chrono::seconds(5);
  options.protocols = "http,https";
  return options;
}

TEST(UpdateCheckerTest, ScheduledCheckAnnouncesNewerVersion) {
  TestHttpServer feed([](const auto&) { return TestHttpServer::Response{200, feedWith("2.10")}; });
  RecordingDriver driver;
  // Declared after the feed and the driver, so it is destroyed before both of them.
  UpdateChecker checker(optionsFor(feed.url("/appcast.xml")), driver);
  checker.startUpdater();

  const auto shown = driver.waitForShown(1);
  ASSERT_EQ(shown.size(), 1u);
  // 2.10 is newer than the current 2.0 because 10 is compared with 0 as a number.
  EXPECT_EQ(shown[0].first.displayVersion, "2.10");
  EXPECT_FALSE(shown[0].second);
  EXPECT_EQ(feed.requests().at(0).path, "/appcast.xml");
}

TEST(UpdateCheckerTest, UserCheckReportsItsResult) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    UpdateCheckResult::Kind kind;
  };
  const Case cases[] = {
      {"newer", 200, feedWith("2.1"), UpdateCheckResult::Kind::updateAvailable},
      {"same", 200, feedWith("2.0.0"), UpdateCheckResult::Kind::upToDate},
      {"older", 200, feedWith("1.9"), UpdateCheckResult::Kind::upToDate},
      {"server error", 500, "", UpdateCheckResult::Kind::failed},
      {"not a feed", 200, "<html/>", UpdateCheckResult::Kind::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer feed([&](const auto&) { return TestHttpServer::Response{c.status, c.body}; });
    RecordingDriver driver;
    auto options = optionsFor(feed.url("/appcast.xml"));
    options.interval = std::chrono::hours(24);
    UpdateChecker checker(options, driver);
    checker.checkForUpdates();  // runs the user check (the scheduled one may run as well)
    const auto results = driver.waitForResults(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].kind, c.kind);
    if (c.kind == UpdateCheckResult::Kind::updateAvailable) {
      EXPECT_EQ(results[0].update->url, "https://example.org/agent-2.1.deb");
      bool userShown = false;
      // A scheduled check may have announced the same item with false, so the loop looks for one
      // user entry among them. It does not wait: the announcement has to arrive before the result.
      for (const auto& [item, userInitiated] : driver.shown()) userShown |= userInitiated;
      EXPECT_TRUE(userShown);  // announced as a user check, which posts no notification
    }
  }
}

TEST(UpdateCheckerTest, UnreachableFeedIsSilentForScheduledChecks) {
  RecordingDriver driver;
  {
    // Nothing listens on port 1.
    UpdateChecker checker(optionsFor("http://127.0.0.1:1/appcast.xml"), driver);
    checker.startUpdater();
    checker.checkForUpdates();
    const auto results = driver.waitForResults(1);
    // Both kinds of check were started against the dead address, yet one result is expected, the
    // user's.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].kind, UpdateCheckResult::Kind::failed);
  }
  EXPECT_TRUE(driver.shown().empty());
}

TEST(UpdateCheckerTest, PlainHttpFeedIsRefusedByDefault) {
  TestHttpServer feed([](const auto&) { return TestHttpServer::Response{200, feedWith("9.0")}; });
  RecordingDriver driver;
  auto options = optionsFor(feed.url("/appcast.xml"));
  // Puts back the default protocols that optionsFor widened. The feed offers 9.0, so a fetch that
  // went through would give updateAvailable instead of failed.
  options.protocols = UpdateChecker::Options{}.protocols;
  UpdateChecker checker(options, driver);
  checker.checkForUpdates();
  const auto results = driver.waitForResults(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].kind, UpdateCheckResult::Kind::failed);
  // The refusal has to come before any request is sent, not after reading the answer.
  EXPECT_TRUE(feed.requests().empty());
}

}  // namespace
}  // namespace printagent
