// SPDX-License-Identifier: Apache-2.0
// The job endpoint of the real agent, headless, on the private cupsd of the test script: a
// page follows its jobs to their end at CUPS, learns why one does not print, cancels, lets
// jobs expire, asks for printers' readiness, and sends documents as bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/Base64.h"
#include "support/AgentCommand.h"
#include "support/AgentProcess.h"
#include "support/HostilePdf.h"
#include "support/TempDir.h"
#include "support/TestPdf.h"
#include "support/WebSocketTestClient.h"

namespace printagent::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// A queue of our own, stopped and started by the tests (the script's queues stay enabled).
constexpr const char* kHeldQueue = "JobsHeld";
// A queue that only exists once a test adds it, as a printer plugged in later.
constexpr const char* kLaterQueue = "JobsLater";

int run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The backend's files of CUPS job `id` on `queue`, once written.
std::optional<std::pair<std::string, std::string>> waitForOutput(const fs::path& out,
                                                                 const std::string& queue, int id) {
  const fs::path base = out / (queue + "-" + std::to_string(id));
  for (int i = 0; i < 300; ++i) {
    if (fs::exists(fs::path(base).replace_extension(".pdf")) &&
        fs::exists(fs::path(base).replace_extension(".txt"))) {
      return std::make_pair(readFile(fs::path(base).replace_extension(".txt")),
                            readFile(fs::path(base).replace_extension(".pdf")));
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// A one-page PDF of about `size` bytes: an unused stream object pads it, so that the message
// that carries it is large enough to arrive in a memory file.
std::string largePdf(std::size_t size) {
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 288 432] /Contents 4 0 R >>",
      "<< /Length 26 >>\nstream\n0 0 1 rg 36 36 72 72 re f\nendstream",
      "<< /Length " + std::to_string(size) + " >>\nstream\n" + std::string(size, 'p') +
          "\nendstream",
  };
  return rawPdf(objects);
}

class JobEndpointTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* tmp = std::getenv("PRINT_AGENT_TEST_TMP");
    if (std::getenv("CUPS_SERVER") == nullptr || tmp == nullptr) return;
    const std::string ppd = std::string(tmp) + "/cups/ppd/office.ppd";
    run(std::string("lpadmin -p ") + kHeldQueue + " -E -v pa-out:/" + kHeldQueue + " -P " + ppd);
  }
  static void TearDownTestSuite() {
    if (std::getenv("CUPS_SERVER") != nullptr) {
      run(std::string("lpadmin -x ") + kHeldQueue);
      run(std::string("lpadmin -x ") + kLaterQueue);
    }
  }

  void SetUp() override {
    const char* out = std::getenv("PRINT_AGENT_CUPS_OUT");
    if (std::getenv("CUPS_SERVER") == nullptr || out == nullptr) {
      if (std::getenv("CI") != nullptr) FAIL() << "the test script's private cupsd is missing";
      GTEST_SKIP() << "no private cupsd (run through scripts/test.sh)";
    }
    out_ = out;
    run(std::string("cupsenable ") + kHeldQueue);
    port_ = freeTcpPort();
    writeSettings(port_);
    agent_ = std::make_unique<AgentProcess>(
        std::vector<std::string>{"--headless", "--settings", (dir_ / "settings.json").string()},
        std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
                                 "PRINT_AGENT_TEST_WORKER_FAULT=open:open|connect:connect|"
                                 "fork:fork|exec:exec"});
    ASSERT_TRUE(agent_->waitForLine("Print server running on port " + std::to_string(port_)));
    connect(client_);
  }

  void TearDown() override {
    run(std::string("cupsenable ") + kHeldQueue);
    if (agent_) {
      EXPECT_EQ(agent_->stop(), 0);
    }
  }

  void writeSettings(std::uint16_t port) {
    const json settings = {{"ServerPort", port},
                           {"Printers",
                            {{"receipt", {{"Name", "Label"}}},
                             {"office", {{"Name", "Office"}, {"PaperSize", {80.0, 200.0}}}},
                             {"held", {{"Name", kHeldQueue}}},
                             {"later", {{"Name", kLaterQueue}}},
                             {"zpl", {{"Name", "Label"}, {"Raw", true}}}}}};
    const fs::path temporary = dir_ / "settings.json.new";
    std::ofstream(temporary) << settings.dump();
    fs::rename(temporary, dir_ / "settings.json");
  }

  void connect(WebSocketTestClient& client) {
    ASSERT_TRUE(client.connect("127.0.0.1", port_));
    const auto answer = client.upgrade("/jobs");
    ASSERT_TRUE(answer && answer->status == 101);
    const json hello = next(client);
    EXPECT_EQ(hello["event"], "hello");
    EXPECT_EQ(hello["protocol"], 1);
  }

  static json next(WebSocketTestClient& client, std::chrono::milliseconds timeout = 20s) {
    const auto frame = client.readFrame(timeout);
    if (!frame) return json{{"event", "<nothing>"}};
    return json::parse(frame->payload, nullptr, false);
  }

  json next() { return next(client_); }

  // The job events of `id` up to and including the one in state `until` (or an ending).
  std::vector<json> eventsUntil(const std::string& id, const std::string& until) {
    std::vector<json> events;
    for (int i = 0; i < 50; ++i) {
      json event = next();
      if (event["event"] == "<nothing>") break;
      if (event["event"] != "job" || event["id"] != id) continue;
      events.push_back(event);
      const std::string state = event["state"];
      if (state == until || state == "completed" || state == "failed" || state == "canceled" ||
          state == "expired" || state == "refused") {
        break;
      }
    }
    return events;
  }

  // The states of the events, without "printing": CUPS may finish a job before anyone sees it
  // printing.
  static std::vector<std::string> states(const std::vector<json>& events) {
    std::vector<std::string> names;
    for (const json& event : events) {
      if (event["state"] != "printing") names.push_back(event["state"]);
    }
    return names;
  }

  void submit(json request) {
    request["op"] = "submit";
    ASSERT_TRUE(client_.sendText(request.dump()));
  }

  static std::string pdf() { return encodeBase64(makeTestPdf(2, 595, 842)); }

  TempDir dir_;
  fs::path out_;
  std::uint16_t port_ = 0;
  std::unique_ptr<AgentProcess> agent_;
  WebSocketTestClient client_;
};

TEST_F(JobEndpointTest, AJobIsFollowedFromAcceptedToCompletedAndRecorded) {
  submit(
      {{"id", "one"}, {"type", "office"}, {"url", "https://shop.example/1"}, {"document", pdf()}});
  const std::vector<json> events = eventsUntil("one", "completed");
  EXPECT_EQ(states(events),
            (std::vector<std::string>{"accepted", "laidOut", "queued", "completed"}))
      << json(events).dump();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[1]["pages"], 2);
  const int cupsJob = events[2]["cupsJobId"];
  const auto output = waitForOutput(out_, "Office", cupsJob);
  ASSERT_TRUE(output);
  EXPECT_NE(output->first.find("title=https://shop.example/1"), std::string::npos);

  // The ending is in the recent jobs beside the settings file (written soon after, off the
  // job's road).
  json history;
  for (int i = 0; i < 50; ++i) {
    history = json::parse(readFile(dir_ / "recent-jobs.json"), nullptr, false);
    if (history.contains("jobs") && !history["jobs"].empty() &&
        history["jobs"].back()["title"] == "https://shop.example/1") {
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(history.contains("jobs")) << history.dump();
  ASSERT_FALSE(history["jobs"].empty());
  EXPECT_EQ(history["jobs"].back()["state"], "completed");
  EXPECT_EQ(history["jobs"].back()["title"], "https://shop.example/1");
}

TEST_F(JobEndpointTest, BytesCopiesAndSidesReachCupsAndRawBytesArriveUnchanged) {
  const std::string document = makeTestPdf(1, 595, 842);
  submit({{"id", "bin"},
          {"type", "office"},
          {"url", "bytes"},
          {"binary", true},
          {"copies", 2},
          {"sides", "two-sided-long-edge"}});
  ASSERT_TRUE(client_.sendFrame(ws::kBinary, document));
  std::vector<json> events = eventsUntil("bin", "queued");
  ASSERT_EQ(states(events), (std::vector<std::string>{"accepted", "laidOut", "queued"}))
      << json(events).dump();
  auto output = waitForOutput(out_, "Office", events.back()["cupsJobId"]);
  ASSERT_TRUE(output);
  EXPECT_NE(output->first.find("copies=2"), std::string::npos) << output->first;
  EXPECT_NE(output->first.find("sides=two-sided-long-edge"), std::string::npos) << output->first;

  const std::string zpl = std::string("^XA^FO50,50^ADN,36,20^FDPrint Agent^FS^XZ\r\n\0\xff", 44);
  submit({{"id", "raw"}, {"type", "zpl"}, {"url", "label"}, {"binary", true}});
  ASSERT_TRUE(client_.sendFrame(ws::kBinary, zpl));
  events = eventsUntil("raw", "queued");
  ASSERT_EQ(states(events), (std::vector<std::string>{"accepted", "queued"}))
      << json(events).dump();
  output = waitForOutput(out_, "Label", events.back()["cupsJobId"]);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->second, zpl);
}

TEST_F(JobEndpointTest, AStoppedPrinterHoldsItsJobWithAReasonUntilItIsStartedAgain) {
  ASSERT_EQ(run(std::string("cupsdisable ") + kHeldQueue), 0);
  ASSERT_TRUE(client_.sendText(R"({"op":"printers"})"));
  json printers = next();
  ASSERT_EQ(printers["event"], "printers") << printers.dump();
  bool seen = false;
  for (const json& printer : printers["printers"]) {
    if (printer["type"] != "held") continue;
    seen = true;
    EXPECT_EQ(printer["ready"], false);
    EXPECT_EQ(printer["state"], "stopped");
  }
  EXPECT_TRUE(seen) << printers.dump();

  submit({{"id", "wait"}, {"type", "held"}, {"url", "held"}, {"document", pdf()}});
  std::vector<json> events = eventsUntil("wait", "never");
  // No ending while the queue is stopped: the events stop at "queued" with the reason.
  ASSERT_GE(events.size(), 3u) << json(events).dump();
  EXPECT_EQ(events.back()["state"], "queued");
  EXPECT_EQ(events.back()["reason"], "printer-stopped") << json(events).dump();

  ASSERT_EQ(run(std::string("cupsenable ") + kHeldQueue), 0);
  events = eventsUntil("wait", "completed");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["state"], "completed") << json(events).dump();
}

TEST_F(JobEndpointTest, CancelAndExpiryEndJobsAtCups) {
  ASSERT_EQ(run(std::string("cupsdisable ") + kHeldQueue), 0);
  submit({{"id", "c"}, {"type", "held"}, {"url", "cancel-me"}, {"document", pdf()}});
  std::vector<json> events = eventsUntil("c", "queued");
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back()["state"], "queued") << json(events).dump();
  const int canceledJob = events.back()["cupsJobId"];
  ASSERT_TRUE(client_.sendText(R"({"op":"cancel","id":"c"})"));
  events = eventsUntil("c", "canceled");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["state"], "canceled");

  submit({{"id", "e"},
          {"type", "held"},
          {"url", "expire-me"},
          {"document", pdf()},
          {"expireAfter", 1}});
  events = eventsUntil("e", "expired");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["state"], "expired") << json(events).dump();

  // CUPS lists both as canceled: nothing prints when the queue starts again.
  std::string listing;
  const std::string command = std::string("lpstat -W completed -o ") + kHeldQueue;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) listing += buffer;
    ::pclose(pipe);
  }
  EXPECT_NE(listing.find(std::string(kHeldQueue) + "-" + std::to_string(canceledJob)),
            std::string::npos)
      << listing;
  ASSERT_EQ(run(std::string("cupsenable ") + kHeldQueue), 0);
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(
      fs::exists(out_ / (std::string(kHeldQueue) + "-" + std::to_string(canceledJob) + ".pdf")));
}

TEST_F(JobEndpointTest, RequestsThatCannotBeTakenAreRefusedAndTheConnectionGoesOn) {
  struct Case {
    json request;
    std::string event;
    std::string message;
  };
  const std::string document = pdf();
  const std::vector<Case> cases = {
      {{{"op", "submit"}, {"id", "t"}, {"type", "nothing"}, {"document", document}},
       "refused",
       "No matched printer: nothing"},
      {{{"op", "submit"}, {"id", "t"}, {"type", "office"}}, "refused", "Could not decode request"},
      {{{"op", "submit"}, {"id", "t"}, {"type", "office"}, {"document", document}, {"copies", 0}},
       "refused",
       "copies must be a whole number from 1 to 999"},
      {{{"op", "submit"}, {"id", "t"}, {"type", "office"}, {"document", document}, {"copies", "2"}},
       "refused",
       "copies must be a whole number from 1 to 999"},
      {{{"op", "submit"},
        {"id", "t"},
        {"type", "office"},
        {"document", document},
        {"sides", "sideways"}},
       "refused",
       "sides must be one-sided, two-sided-long-edge or two-sided-short-edge"},
      {{{"op", "submit"},
        {"id", "t"},
        {"type", "office"},
        {"document", document},
        {"pageRanges", "3-1"}},
       "refused",
       "pageRanges must be ascending pages such as 1-3,5"},
      {{{"op", "submit"},
        {"id", "t"},
        {"type", "office"},
        {"document", document},
        {"expireAfter", 0}},
       "refused",
       "expireAfter must be a whole number of seconds from 1 to 604800"},
      {{{"op", "submit"}, {"type", "office"}, {"document", document}},
       "error",
       "A job needs an id of 1 to 128 characters"},
      {{{"op", "cancel"}, {"id", "unknown"}}, "error", "No unfinished job has the id unknown"},
      {{{"op", "reboot"}}, "error", "Unknown request: reboot"},
      {"not an object", "error", "Could not decode request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.dump().substr(0, 120));
    ASSERT_TRUE(client_.sendText(c.request.dump()));
    const json answer = next();
    EXPECT_EQ(answer["event"], c.event == "refused" ? "job" : "error") << answer.dump();
    if (c.event == "refused") {
      EXPECT_EQ(answer["state"], "refused");
    }
    EXPECT_EQ(answer["message"], c.message) << answer.dump();
  }
  ASSERT_TRUE(client_.sendText("not json"));
  EXPECT_EQ(next()["message"], "Could not decode request");

  // A document announced as bytes that comes as text refuses that job; the text is read next.
  submit({{"id", "late"}, {"type", "office"}, {"binary", true}});
  submit({{"id", "after"}, {"type", "office"}, {"document", document}});
  const json refused = next();
  EXPECT_EQ(refused["id"], "late");
  EXPECT_EQ(refused["state"], "refused");
  EXPECT_EQ(next()["state"], "accepted");
}

TEST_F(JobEndpointTest, SendWaitFollowsAJobToItsEndFromTheCommandLine) {
  const fs::path file = dir_.path() / "two.pdf";
  std::ofstream(file, std::ios::binary) << makeTestPdf(2, 595, 842);
  const std::string port = std::to_string(port_);
  Finished done = runAgent({"send", "--wait", "--type", "office", "--port", port, "--copies", "2",
                            "--sides", "two-sided-short-edge", file.string()});
  EXPECT_EQ(done.status, 0) << done.out << done.err;
  EXPECT_NE(done.out.find("accepted\nlaid out: 2 pages\nqueued: CUPS job "), std::string::npos)
      << done.out;
  EXPECT_TRUE(done.out.ends_with("completed\n")) << done.out;

  // What the printer cannot do is refused before anything prints.
  done = runAgent({"send", "--wait", "--type", "receipt", "--port", port, "--sides",
                   "two-sided-long-edge", file.string()});
  EXPECT_EQ(done.status, 1);
  EXPECT_TRUE(done.out.starts_with("refused: ")) << done.out;
}

TEST_F(JobEndpointTest, LargeDocumentsPrintFromWhereTheyArrived) {
  // Messages this large are kept in a memory file that the print worker maps: as bytes, as
  // Base64 on /jobs, and as Base64 on /printer.
  const std::string document = largePdf(3 << 20);
  submit({{"id", "bytes"}, {"type", "receipt"}, {"url", "large-bytes"}, {"binary", true}});
  ASSERT_TRUE(client_.sendFrame(ws::kBinary, document));
  std::vector<json> events = eventsUntil("bytes", "completed");
  EXPECT_EQ(states(events),
            (std::vector<std::string>{"accepted", "laidOut", "queued", "completed"}))
      << json(events).dump();

  submit({{"id", "text"},
          {"type", "receipt"},
          {"url", "large-text"},
          {"document", encodeBase64(document)}});
  events = eventsUntil("text", "completed");
  EXPECT_EQ(states(events),
            (std::vector<std::string>{"accepted", "laidOut", "queued", "completed"}))
      << json(events).dump();

  WebSocketTestClient page;
  ASSERT_TRUE(page.connect("127.0.0.1", port_));
  ASSERT_EQ(page.upgrade("/printer")->status, 101);
  ASSERT_TRUE(page.sendText(
      json{{"type", "receipt"}, {"url", "large-printer"}, {"fileContent", encodeBase64(document)}}
          .dump()));
  const auto reply = page.readFrame(10s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->payload, R"({"status":0,"message":"Success"})");
  // All three reached the queue, laid out on one page.
  for (const char* title : {"large-bytes", "large-text", "large-printer"}) {
    bool found = false;
    for (int i = 0; i < 200 && !found; ++i) {
      for (const auto& entry : fs::directory_iterator(out_)) {
        if (entry.path().extension() == ".txt" &&
            readFile(entry.path()).find(std::string("title=") + title + "\n") !=
                std::string::npos) {
          found = true;
        }
      }
      if (!found) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(found) << title;
  }
}

// Jobs and a printers watch outlive the server run that took them: a settings change restarts
// the server while one job waits for its expiry and another for CUPS, and their later events
// (expiry, a cancel at CUPS, the queue's readiness) reach nothing of the old run. Run under
// ASan and TSan with the rest of the suite.
TEST_F(JobEndpointTest, JobsOutliveTheServerRunThatTookThem) {
  ASSERT_EQ(run(std::string("cupsdisable ") + kHeldQueue), 0);
  ASSERT_TRUE(client_.sendText(R"({"op":"printers"})"));
  ASSERT_EQ(next()["event"], "printers");
  submit({{"id", "expires"},
          {"type", "held"},
          {"url", "expires-later"},
          {"document", pdf()},
          {"expireAfter", 3}});
  std::vector<json> events = eventsUntil("expires", "queued");
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back()["state"], "queued") << json(events).dump();
  submit({{"id", "waits"}, {"type", "held"}, {"url", "canceled-at-cups"}, {"document", pdf()}});
  events = eventsUntil("waits", "queued");
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back()["state"], "queued") << json(events).dump();
  const int waiting = events.back()["cupsJobId"];

  // A new port restarts the server; the page's connection ends with the old run.
  const std::uint16_t oldPort = port_;
  port_ = freeTcpPort();
  writeSettings(port_);
  ::kill(agent_->pid(), SIGHUP);
  ASSERT_TRUE(agent_->waitForLine("Print server running on port " + std::to_string(port_)));
  EXPECT_NE(oldPort, port_);

  // The first job expires, the second is canceled at CUPS behind the agent's back, and the
  // queue's readiness changes: all after the run that took them has gone.
  std::this_thread::sleep_for(3500ms);
  ASSERT_EQ(run("cancel " + std::string(kHeldQueue) + "-" + std::to_string(waiting)), 0);
  ASSERT_EQ(run(std::string("cupsenable ") + kHeldQueue), 0);

  // The new run serves, and both endings are in the recent jobs.
  WebSocketTestClient page;
  connect(page);
  ASSERT_TRUE(page.sendText(json{
      {"op", "submit"},
      {"id", "after"},
      {"type", "office"},
      {"url", "after-restart"},
      {"document", pdf()}}.dump()));
  json ending;
  for (int i = 0; i < 20; ++i) {
    ending = next(page);
    if (ending["event"] != "job" || ending["state"] == "completed" || ending["state"] == "failed") {
      break;
    }
  }
  EXPECT_EQ(ending["state"], "completed") << ending.dump();
  std::map<std::string, std::string> endings;
  for (int i = 0; i < 100 && endings.size() < 2; ++i) {
    const json history = json::parse(readFile(dir_ / "recent-jobs.json"), nullptr, false);
    if (history.contains("jobs")) {
      for (const json& job : history["jobs"]) {
        const std::string title = job.value("title", "");
        if (title == "expires-later" || title == "canceled-at-cups") endings[title] = job["state"];
      }
    }
    if (endings.size() < 2) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(endings["expires-later"], "expired");
  EXPECT_EQ(endings["canceled-at-cups"], "canceled");
}

// A type whose queue appears after the agent started: listed as not found, refused while it is
// missing, and usable once the queue is there, without a restart.
TEST_F(JobEndpointTest, AQueueThatAppearsLaterBecomesUsable) {
  ASSERT_TRUE(client_.sendText(R"({"op":"printers"})"));
  json printers = next();
  ASSERT_EQ(printers["event"], "printers") << printers.dump();
  json later;
  for (const json& printer : printers["printers"]) {
    if (printer["type"] == "later") later = printer;
  }
  EXPECT_EQ(later["state"], "not-found") << printers.dump();
  EXPECT_EQ(later["ready"], false);

  submit({{"id", "early"}, {"type", "later"}, {"url", "early"}, {"document", pdf()}});
  std::vector<json> events = eventsUntil("early", "refused");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["state"], "refused");

  const std::string ppd = std::string(std::getenv("PRINT_AGENT_TEST_TMP")) + "/cups/ppd/office.ppd";
  ASSERT_EQ(run(std::string("lpadmin -p ") + kLaterQueue + " -E -v pa-out:/" + kLaterQueue +
                " -P " + ppd),
            0);
  // The watch tells the page within a few seconds, and jobs print there from then on.
  bool ready = false;
  for (int i = 0; i < 10 && !ready; ++i) {
    const json event = next();
    if (event["event"] == "printer" && event["printer"]["type"] == "later") {
      ready = event["printer"]["ready"] == true;
    }
  }
  EXPECT_TRUE(ready);
  submit({{"id", "plugged"}, {"type", "later"}, {"url", "plugged"}, {"document", pdf()}});
  events = eventsUntil("plugged", "completed");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["state"], "completed") << json(events).dump();
}

TEST_F(JobEndpointTest, ADocumentThatReachesOutOfTheSandboxEndsFailedAndTheAgentGoesOn) {
  // On these titles the worker's layout step tries to leave its sandbox, which kills it.
  for (const char* escape : {"open", "connect", "fork", "exec"}) {
    submit({{"id", escape}, {"type", "office"}, {"url", escape}, {"document", pdf()}});
    const std::vector<json> events = eventsUntil(escape, "failed");
    ASSERT_FALSE(events.empty()) << escape;
    EXPECT_EQ(states(events), (std::vector<std::string>{"accepted", "failed"}))
        << escape << ": " << json(events).dump();
    EXPECT_EQ(events.back()["reason"], "document-unreadable") << json(events).dump();
  }
  submit({{"id", "after"}, {"type", "office"}, {"url", "after"}, {"document", pdf()}});
  EXPECT_EQ(states(eventsUntil("after", "completed")),
            (std::vector<std::string>{"accepted", "laidOut", "queued", "completed"}));
}

TEST_F(JobEndpointTest, PrinterPathStaysAsItWas) {
  WebSocketTestClient page;
  ASSERT_TRUE(page.connect("127.0.0.1", port_));
  ASSERT_EQ(page.upgrade("/printer")->status, 101);
  ASSERT_TRUE(page.sendText(json{{"type", "office"}, {"url", "p"}, {"fileContent", pdf()}}.dump()));
  const auto reply = page.readFrame(10s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->payload, R"({"status":0,"message":"Success"})");
}

}  // namespace
}  // namespace printagent::test
