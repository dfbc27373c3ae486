// SPDX-License-Identifier: Apache-2.0
// The real agent binary, headless, printing through the private cupsd started by the test
// script: what a web page and a printer queue see of a configured agent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/Base64.h"
#include "support/AgentProcess.h"
#include "support/HostilePdf.h"
#include "support/TempDir.h"
#include "support/TestPdf.h"
#include "support/WebSocketTestClient.h"

namespace printagent::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives a real agent process over a WebSocket and judges it by what the print queues received.
// SetUp writes a settings file, starts the agent and upgrades the connection; send() then posts
// one request and takes one reply. That reply says Success even for jobs that fail later, so the
// tests look further: printed jobs are read back from files in the output directory, failures from
// lines the agent writes. The directory is emptied before a test and its files are counted, so two
// tests must not use it at once.
struct CupsJob {
  std::string printer;
  int id = 0;
  std::string title;
  std::string options;
  std::string document;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The jobs our test backend has written so far, ordered by job id.
std::vector<CupsJob> cupsJobs(const fs::path& out) {
  // Directory iteration has no defined order; the map sorts by the numeric id, so 10 comes after
  // 9.
  std::map<int, CupsJob> jobs;
  for (const auto& entry : fs::directory_iterator(out)) {
    if (entry.path().extension() != ".pdf") continue;
    const std::string stem = entry.path().stem().string();
    // Splits at the last dash, so a queue name may hold dashes itself: "Label-12" gives printer
    // "Label" and id 12. The part after it must start with a number, or stoi throws.
    const auto dash = stem.rfind('-');
    CupsJob job;
    job.printer = stem.substr(0, dash);
    job.id = std::stoi(stem.substr(dash + 1));
    // A missing .txt reads as an empty string, which leaves title and options empty instead of
    // failing.
    std::istringstream meta(readFile(fs::path(entry.path()).replace_extension(".txt")));
    for (std::string line; std::getline(meta, line);) {
      if (line.starts_with("title=")) job.title = line.substr(6);
      if (line.starts_with("options=")) job.options = line.substr(8);
    }
    job.document = readFile(entry.path());
    jobs[job.id] = std::move(job);
  }
  std::vector<CupsJob> ordered;
  for (auto& [id, job] : jobs) ordered.push_back(std::move(job));
  return ordered;
}

// Returns as soon as `count` jobs are there, or with whatever there is at the timeout. Callers
// therefore check the size before indexing, and a job that arrives later goes unseen.
std::vector<CupsJob> waitForJobs(const fs::path& out, std::size_t count,
                                 std::chrono::milliseconds timeout = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto jobs = cupsJobs(out);
  while (jobs.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    jobs = cupsJobs(out);
  }
  return jobs;
}

// `content` goes in as given: callers encode it to Base64 themselves, which lets a test send
// malformed text.
std::string job(const std::string& type, const std::string& url, const std::string& content) {
  return nlohmann::json{{"type", type}, {"url", url}, {"fileContent", content}}.dump();
}

class HeadlessPrintingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* server = std::getenv("CUPS_SERVER");
    const char* out = std::getenv("PRINT_AGENT_CUPS_OUT");
    if (server == nullptr || out == nullptr) {
      // On CI a missing cupsd fails the test, since a skip could pass unnoticed there.
      if (std::getenv("CI") != nullptr) FAIL() << "the test script's private cupsd is missing";
      GTEST_SKIP() << "no private cupsd (run through scripts/test.sh)";
    }
    out_ = out;
    // Jobs left by an earlier test would otherwise count in waitForJobs().
    for (const auto& entry : fs::directory_iterator(out_)) fs::remove(entry.path());

    port_ = freeTcpPort();
    // "receipt" and "wide" share one paper size and differ in orientation, so the page boxes show
    // whether the orientation was applied.
    nlohmann::json settings = {
        {"ServerPort", port_},
        {"MaxPages", 3},
        {"Printers",
         {{"receipt",
           {{"Name", "Label"},
            {"PaperSize", {80.0, 200.0}},
            {"PaperOrientation", 0},
            {"Margins", {5.0, 5.0, 5.0, 5.0}}}},
          {"wide", {{"Name", "Office"}, {"PaperSize", {80.0, 200.0}}, {"PaperOrientation", 1}}},
          {"ghost", {{"Name", "NoSuchQueue"}}}}}};
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // agent starts.
    std::ofstream(dir_ / "settings.json") << settings.dump();

    // The bus address names a socket that does not exist, which keeps the agent off the session
    // bus of the machine. The fault list pairs an action with a job title, as in abort:crash.pdf;
    // tests trigger a fault by sending that title as the url.
    agent_ = std::make_unique<AgentProcess>(
        std::vector<std::string>{"--headless", "--settings", (dir_ / "settings.json").string()},
        std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
                                 "PRINT_AGENT_TEST_WORKER_FAULT=abort:crash.pdf|open:open.pdf|"
                                 "connect:connect.pdf|fork:fork.pdf|exec:exec.pdf"});
    // Connecting before this line appears could be refused, as the port may not be open yet.
    ASSERT_TRUE(agent_->waitForLine("Print server running on port " + std::to_string(port_)))
        << "agent did not start";
    ASSERT_TRUE(client_.connect("127.0.0.1", port_));
    const auto answer = client_.upgrade();
    ASSERT_TRUE(answer && answer->status == 101);
  }

  void TearDown() override {
    // TearDown also runs after a skip or an early failure in SetUp, when there is no agent to
    // stop.
    if (agent_) {
      EXPECT_EQ(agent_->stop(), 0);
    }
  }

  // Problems come back as placeholder text, so the caller's comparison fails and shows them. No
  // earlier reply may be left unread, or it would be taken for the answer to this message.
  std::string send(const std::string& message) {
    if (!client_.sendText(message)) return "<send failed>";
    const auto frame = client_.readFrame(10s);
    return frame ? frame->payload : "<no reply>";
  }

  // Compared as text, so key order and spacing matter too.
  static constexpr const char* kSuccess = R"({"status":0,"message":"Success"})";

  // Members are destroyed in reverse order: the client and the agent go before the directory that
  // holds the settings file.
  TempDir dir_;
  fs::path out_;
  std::uint16_t port_ = 0;
  std::unique_ptr<AgentProcess> agent_;
  WebSocketTestClient client_;
};

TEST_F(HeadlessPrintingTest, PrintsOnTheConfiguredPaperWithTheUrlAsTitle) {
  // The source pages differ in size from the configured paper, so the boxes checked below cannot
  // simply be copied from the input.
  const std::string pdf = encodeBase64(makeTestPdf(2, 595, 842));
  EXPECT_EQ(send(job("receipt", "https://shop.example/r/1.pdf", pdf)), kSuccess);
  EXPECT_EQ(send(job("wide", "wide.pdf", pdf)), kSuccess);

  // Two printers: their jobs are prepared side by side, so either may reach CUPS first.
  auto jobs = waitForJobs(out_, 2);
  ASSERT_EQ(jobs.size(), 2u);
  if (jobs[0].printer != "Label") std::swap(jobs[0], jobs[1]);
  EXPECT_EQ(jobs[0].printer, "Label");
  EXPECT_EQ(jobs[0].title, "https://shop.example/r/1.pdf");
  EXPECT_EQ(jobs[1].printer, "Office");
  EXPECT_EQ(jobs[1].title, "wide.pdf");

  // Millimetres to points: 80 mm is about 226.8 and 200 mm about 566.9. The checks allow one point
  // for rounding.
  const double w = 80 * 72 / 25.4, h = 200 * 72 / 25.4;
  const auto portrait = pdfPageBoxes(jobs[0].document);
  ASSERT_EQ(portrait.size(), 2u);
  EXPECT_NEAR(portrait[0].width, w, 1.0);
  EXPECT_NEAR(portrait[0].height, h, 1.0);
  const auto landscape = pdfPageBoxes(jobs[1].document);
  ASSERT_EQ(landscape.size(), 2u);
  EXPECT_NEAR(landscape[0].width, h, 1.0);
  EXPECT_NEAR(landscape[0].height, w, 1.0);
}

TEST_F(HeadlessPrintingTest, TypesWithoutAListedPrinterAreRefused) {
  // A configured type whose queue is refused, a listed type in the wrong case, and a type not in
  // the settings.
  for (const std::string type : {"ghost", "Receipt", "unknown"}) {
    EXPECT_EQ(send(job(type, "x.pdf", "JVBERi0=")),
              R"({"status":1,"message":"No matched printer: )" + type + R"("})");
  }
  EXPECT_EQ(send("not json"), R"({"status":1,"message":"Could not decode request"})");
}

TEST_F(HeadlessPrintingTest, FailedPrintsAreAnnouncedAndNothingReachesCups) {
  const std::string pdf = encodeBase64(makeTestPdf());
  std::string wrapped = pdf;
  // Breaks the text after 76 characters. The step is 77 because the inserted newline counts:
  // positions 76, 153, 230.
  for (std::size_t at = 76; at < wrapped.size(); at += 77) wrapped.insert(at, "\n");
  // Base64 is padded when the byte count is not a multiple of 3. The extra byte shifts that count;
  // the length with it must not be such a multiple, or the loop below has nothing to strip.
  std::string unpadded = encodeBase64(makeTestPdf() + "x");
  while (unpadded.back() == '=') unpadded.pop_back();
  // The explicit length keeps the zero bytes; without it the string would end after four bytes.
  const std::string jpeg = encodeBase64(std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11) +
                                        std::string(200, '\x42') + "\xFF\xD9");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"wrapped.pdf", wrapped}, {"unpadded.pdf", unpadded}, {"empty.pdf", ""}, {"photo.jpg", jpeg}};

  for (const auto& [url, content] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(send(job("receipt", url, content)), kSuccess);
    EXPECT_TRUE(agent_->waitForLine("Printing failed: Unable to print " + url + " with Label"));
  }
  // A good job afterwards still prints, and is the only job CUPS got.
  EXPECT_EQ(send(job("receipt", "after.pdf", pdf)), kSuccess);
  const auto jobs = waitForJobs(out_, 1);
  // Gives a stray job from the failed prints time to show up before the directory is read afresh.
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(cupsJobs(out_).size(), 1u);
  EXPECT_EQ(jobs[0].title, "after.pdf");
}

// Each printer gets its jobs in arrival order (printers themselves go side by side).
TEST_F(HeadlessPrintingTest, JobsBackToBackPrintInArrivalOrder) {
  const std::string pdf = encodeBase64(makeTestPdf());
  // All five go out before a reply is read, so jobs can pile up in the agent. Even numbers go to
  // "receipt", odd ones to "wide".
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(client_.sendText(job(i % 2 ? "wide" : "receipt", "job-" + std::to_string(i), pdf)));
  }
  for (int i = 0; i < 5; ++i) {
    const auto reply = client_.readFrame(10s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload, kSuccess);
  }
  const auto jobs = waitForJobs(out_, 5);
  ASSERT_EQ(jobs.size(), 5u);
  std::map<std::string, std::vector<std::string>> titles;  // printer -> titles in CUPS order
  // The jobs come sorted by id, so appending keeps the CUPS order within a printer.
  for (const auto& printed : jobs) titles[printed.printer].push_back(printed.title);
  EXPECT_EQ(titles["Label"], (std::vector<std::string>{"job-0", "job-2", "job-4"}));
  EXPECT_EQ(titles["Office"], (std::vector<std::string>{"job-1", "job-3"}));
}

TEST_F(HeadlessPrintingTest, HostileDocumentsFailTheirOwnJobWhileTheAgentGoesOn) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"page-tree.pdf", pageTreeBombPdf(100000)},
      {"flate.pdf", flateBombPdf()},
      {"four-pages.pdf", makeTestPdf(4)},  // MaxPages is 3
      {"crash.pdf", makeTestPdf(1)},       // the worker aborts on this title
  };
  for (const auto& [url, document] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(send(job("receipt", url, encodeBase64(document))), kSuccess);
  }
  // Three pages sit exactly on the MaxPages limit and must still print.
  EXPECT_EQ(send(job("wide", "after.pdf", encodeBase64(makeTestPdf(3)))), kSuccess);
  for (const auto& [url, document] : cases) {
    EXPECT_TRUE(agent_->waitForLine("Printing failed: Unable to print " + url + " with Label"))
        << url;
  }
  // The four failures have been announced by now, so one job here means that none of them reached
  // CUPS.
  const auto jobs = waitForJobs(out_, 1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].title, "after.pdf");
  EXPECT_EQ(pdfPageBoxes(jobs[0].document).size(), 3u);
  // The agent still answers.
  EXPECT_EQ(send("not json"), R"({"status":1,"message":"Could not decode request"})");
}

TEST_F(HeadlessPrintingTest, ADocumentThatReachesOutOfTheSandboxFailsItsOwnJobOnly) {
  // The worker's layout step, on these titles, opens a file, connects, forks or runs a
  // program once in its sandbox: the sandbox kills it.
  for (const char* url : {"open.pdf", "connect.pdf", "fork.pdf", "exec.pdf"}) {
    // The document is an ordinary one-page PDF; its title alone selects the fault set up in SetUp.
    EXPECT_EQ(send(job("receipt", url, encodeBase64(makeTestPdf(1)))), kSuccess) << url;
  }
  EXPECT_EQ(send(job("wide", "after.pdf", encodeBase64(makeTestPdf(2)))), kSuccess);
  for (const char* url : {"open.pdf", "connect.pdf", "fork.pdf", "exec.pdf"}) {
    EXPECT_TRUE(
        agent_->waitForLine(std::string("Printing failed: Unable to print ") + url + " with Label"))
        << url;
  }
  const auto jobs = waitForJobs(out_, 1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].title, "after.pdf");
  EXPECT_EQ(send("not json"), R"({"status":1,"message":"Could not decode request"})");
}

}  // namespace
}  // namespace printagent::test
