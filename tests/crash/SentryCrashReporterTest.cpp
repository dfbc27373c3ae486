// SPDX-License-Identifier: Apache-2.0
#include "crash/SentryCrashReporter.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/AlternateSignalStack.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

namespace printagent {
namespace {

using test::TestHttpServer;

TEST(SentryDsnTest, ParsesTheDsnParts) {
  struct Case {
    const char* dsn;
    std::optional<std::string> envelopeUrl;
    const char* key;
  };
  const Case cases[] = {
      {"https://abc123@o1.ingest.example.io/42", "https://o1.ingest.example.io/api/42/envelope/",
       "abc123"},
      {"http://key:secret@localhost:9000/7", "http://localhost:9000/api/7/envelope/", "key"},
      {"https://key@example.org/prefix/path/5", "https://example.org/prefix/path/api/5/envelope/",
       "key"},
      {"", std::nullopt, ""},
      {"ftp://key@example.org/1", std::nullopt, ""},
      {"https://example.org/1", std::nullopt, ""},
      {"https://key@example.org/", std::nullopt, ""},
      {"https://key@/1", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto dsn = SentryDsn::parse(c.dsn);
    ASSERT_EQ(dsn.has_value(), c.envelopeUrl.has_value()) << c.dsn;
    if (!dsn) continue;
    EXPECT_EQ(dsn->envelopeUrl(), *c.envelopeUrl);
    EXPECT_EQ(dsn->publicKey, c.key);
  }
}

// The envelope's three lines: header, item header, event.
std::vector<nlohmann::json> envelopeLines(const std::string& body) {
  std::vector<nlohmann::json> lines;
  std::istringstream stream(body);
  std::string line;
  while (std::getline(stream, line)) {
    if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
  }
  return lines;
}

class SentryCrashReporterTest : public ::testing::Test {
 protected:
  SentryCrashReporter::Options options() const {
    SentryCrashReporter::Options options;
    options.version = "0.1.0";
    options.crashDirectory = dir_ / "crashes";
    options.requestTimeout = std::chrono::seconds(5);
    return options;
  }
  std::string dsn() const {
    return "http://publickey42@127.0.0.1:" + std::to_string(sink_.port()) + "/7";
  }

  test::TempDir dir_;
  TestHttpServer sink_{[](const auto&) { return TestHttpServer::Response{200, "{}"}; }};
};

TEST_F(SentryCrashReporterTest, SendsCapturedErrorAsEnvelope) {
  SentryCrashReporter reporter(options());
  reporter.start(dsn());
  reporter.captureError("accept loop failed");
  ASSERT_TRUE(sink_.waitForRequests(1));

  const auto request = sink_.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/7/envelope/");
  EXPECT_EQ(request.headers.at("x-sentry-auth"),
            "Sentry sentry_version=7, sentry_key=publickey42, sentry_client=print-agent/0.1.0");
  EXPECT_EQ(request.headers.at("content-type"), "application/x-sentry-envelope");
  const auto lines = envelopeLines(request.body);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["event_id"], lines[2]["event_id"]);
  EXPECT_EQ(lines[0]["event_id"].get<std::string>().size(), 32u);
  EXPECT_EQ(lines[1]["type"], "event");
  EXPECT_EQ(lines[1]["length"], lines[2].dump().size());
  EXPECT_EQ(lines[2]["message"]["formatted"], "accept loop failed");
  EXPECT_EQ(lines[2]["level"], "error");
  EXPECT_EQ(lines[2]["release"], "print-agent@0.1.0");
}

TEST_F(SentryCrashReporterTest, CapturesWithoutUsableDsnSendNothing) {
  for (const char* dsn : {"", "not a dsn"}) {
    SentryCrashReporter reporter(options());
    reporter.start(dsn);
    reporter.captureError("dropped");
    EXPECT_TRUE(reporter.flush(std::chrono::seconds(1)));
  }
  SentryCrashReporter neverStarted(options());
  neverStarted.captureError("dropped");
  EXPECT_TRUE(sink_.requests().empty());
}

TEST_F(SentryCrashReporterTest, CrashOfPreviousRunIsSentAtNextStartThenDeleted) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The crashing run: its report cannot be sent before the process dies.
    auto crashing = options();
    SentryCrashReporter reporter(crashing);
    reporter.start("http://publickey42@127.0.0.1:1/7");
    raise(SIGSEGV);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const auto crashes = dir_ / "crashes";
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(crashes), {}), 1);

  SentryCrashReporter reporter(options());
  reporter.start(dsn());
  ASSERT_TRUE(sink_.waitForRequests(1));
  ASSERT_TRUE(reporter.flush(std::chrono::seconds(10)));
  const auto lines = envelopeLines(sink_.requests().at(0).body);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2]["level"], "fatal");
  EXPECT_EQ(lines[2]["exception"]["values"][0]["type"], "SIGSEGV");
  EXPECT_EQ(lines[2]["exception"]["values"][0]["value"], "Fatal signal 11");
  EXPECT_EQ(lines[0]["event_id"], lines[2]["event_id"]);
  EXPECT_TRUE(std::filesystem::is_empty(crashes));
}

// Recurses until the thread's stack runs out.
volatile int neverReached = -1;
int recurse(int depth) {
  volatile char frame[512];
  frame[depth % sizeof frame] = static_cast<char>(depth);
  if (depth == neverReached) return 0;
  return recurse(depth + 1) + frame[(depth + 1) % sizeof frame];
}

TEST_F(SentryCrashReporterTest, FatalSignalOnAnyThreadLeavesOneWholeReport) {
  struct Case {
    const char* what;
    std::function<void()> crash;
  };
  const Case cases[] = {
      {"stack overflow on a second thread",
       [] {
         std::thread overflowing([] {
           const AlternateSignalStack signalStack;  // as every thread the agent starts
           recurse(0);
         });
         overflowing.join();
       }},
      {"four threads at once",
       [] {
         std::atomic<int> waiting{4};
         std::vector<std::thread> threads;
         for (int i = 0; i < 4; ++i) {
           threads.emplace_back([&waiting] {
             const AlternateSignalStack signalStack;
             --waiting;
             while (waiting.load() > 0) {
             }
             raise(SIGSEGV);
           });
         }
         for (auto& thread : threads) thread.join();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto crashing = options();
    crashing.crashDirectory = dir_ / c.what;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SentryCrashReporter reporter(crashing);
      reporter.start("http://publickey42@127.0.0.1:1/7");
      c.crash();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    std::vector<std::filesystem::path> reports;
    for (const auto& entry : std::filesystem::directory_iterator(crashing.crashDirectory)) {
      reports.push_back(entry.path());
    }
    ASSERT_EQ(reports.size(), 1u);
    std::ifstream stream(reports[0]);
    const auto event = nlohmann::json::parse(stream, nullptr, false);
    ASSERT_TRUE(event.is_object());
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["exception"]["values"][0]["type"], "SIGSEGV");
  }
}

}  // namespace
}  // namespace printagent
