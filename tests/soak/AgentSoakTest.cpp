// SPDX-License-Identifier: Apache-2.0
// About a minute of load on the real headless agent: 50 clients sending small and
// several-MB jobs to configured and unconfigured types while the settings are reloaded
// (registry rebuilt) and the port changed (server restarted). Runs only when
// PRINT_AGENT_SOAK_SECONDS is set (the test command's soak step sets it), against the
// test script's private cupsd.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Base64.h"
#include "soak/AgentProbe.h"
#include "support/AgentProcess.h"
#include "support/HostilePdf.h"
#include "support/TempDir.h"
#include "support/TestPdf.h"
#include "support/WebSocketTestClient.h"

namespace printagent::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Loads one agent from 50 client threads while the main thread rewrites its settings and signals
// it, then compares the replies with what CUPS printed. Each client notes the title and reply of
// its jobs, and the titles are later looked up in the output folder. A Success must match exactly
// one CUPS job, a refusal none, and an unanswered job at most one. The shared port tells clients
// where to reconnect after a change. Descriptors and memory are measured after a warm-up and again
// at the end. All clients are joined before their outcomes are read.
constexpr char kSuccess[] = R"({"status":0,"message":"Success"})";
constexpr int kClients = 50;

// A valid one-page PDF of about `size` bytes: its content stream carries a long comment.
std::string largePdf(std::size_t size) {
  // The first line draws a filled rectangle, so the page is not blank. Comment lines of 79 bytes
  // are then added until the size is reached, which overshoots by less than one line.
  std::string content = "0 0 1 rg 10 10 50 50 re f\n";
  while (content.size() < size) content += "% " + std::string(76, 'x') + "\n";
  // The references (2 0 R, 3 0 R, 4 0 R) count on the objects being numbered from 1 in this order.
  // /Length covers the content alone, without the line break before endstream.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  return rawPdf(objects);
}

// The title ties a reply to its CUPS job, so it must be unique within a run.
struct Outcome {
  std::string title;
  std::string reply;  // empty: none came (connection ended by a restart)
};

class AgentSoakTest : public ::testing::Test {
 protected:
  void writeSettings(std::uint16_t port, bool withExtra) {
    nlohmann::json printers = {{"office", {{"Name", "Office"}}},
                               {"label", {{"Name", "Label"}, {"PaperSize", {80.0, 200.0}}}}};
    // "extra" leads to the same printer as "office". Whether such a job is printed or refused
    // depends on which settings are in force when it arrives, so the test judges it by its reply.
    if (withExtra) printers["extra"] = {{"Name", "Office"}};
    const fs::path next = dir_ / "settings.json.next";
    std::ofstream(next) << nlohmann::json{{"ServerPort", port}, {"Printers", printers}}.dump();
    // A rename within one directory replaces the file in a single step, so the agent reads either
    // the old settings or the new ones, never a half-written file.
    fs::rename(next, dir_ / "settings.json");
  }

  TempDir dir_;
};

TEST_F(AgentSoakTest, FiftyClientsWhileSettingsAndPortChange) {
  const char* secondsText = std::getenv("PRINT_AGENT_SOAK_SECONDS");
  const char* outText = std::getenv("PRINT_AGENT_CUPS_OUT");
  if (secondsText == nullptr || outText == nullptr || std::getenv("CUPS_SERVER") == nullptr) {
    GTEST_SKIP() << "soak runs from the test command's soak step";
  }
  const auto duration = std::chrono::seconds(std::atoi(secondsText));
  const fs::path out = outText;
  // The process id keeps files that other runs left in the same output folder out of the counts.
  const std::string prefix = "soak-" + std::to_string(::getpid()) + "-";

  // Atomic because the client threads read it on connecting while the main thread changes it.
  std::atomic<std::uint16_t> port = freeTcpPort();
  writeSettings(port, false);
  AgentProcess agent({"--headless", "--settings", (dir_ / "settings.json").string()},
                     {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
  ASSERT_TRUE(agent.waitForLine("Print server running on port " + std::to_string(port)));

  const std::string smallContent = encodeBase64(makeTestPdf());
  // 3 << 20 bytes of PDF become about 4.2 million characters in base64.
  const std::string largeContent = encodeBase64(largePdf(3 << 20));
  auto message = [](const std::string& type, const std::string& title, const std::string& content) {
    return nlohmann::json{{"type", type}, {"url", title}, {"fileContent", content}}.dump();
  };

  // Warm-up: one printed job and one large message, then the starting level.
  {
    WebSocketTestClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", port));
    ASSERT_TRUE(client.upgrade());
    // Large content is used here so that memory needed for messages of this size is already part
    // of the starting level, both for a printed job and for a refused one.
    ASSERT_TRUE(client.sendText(message("office", prefix + "warm-up", largeContent)));
    const auto reply = client.readFrame(60s);
    ASSERT_TRUE(reply && reply->payload == kSuccess);
    ASSERT_TRUE(client.sendText(message("none", prefix + "warm-up-2", largeContent)));
    ASSERT_TRUE(client.readFrame(60s));
  }
  // Gives the agent time to drop the warm-up connection, which closed with the block above;
  // otherwise its descriptor could raise the starting count and loosen the final check.
  std::this_thread::sleep_for(1s);
  const std::size_t startFds = AgentProbe::openDescriptors(agent.pid());
  const std::size_t startRss = AgentProbe::residentKiB(agent.pid());

  std::mutex mutex;
  std::vector<Outcome> outcomes;
  std::atomic<bool> done = false;
  std::atomic<int> reconnects = 0;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      // A fixed seed per client (17 for client 0, 7936 for client 1) repeats the same sequence of
      // random numbers in each run; the timing still varies.
      std::mt19937 random(static_cast<unsigned>(c) * 7919u + 17u);
      std::unique_ptr<WebSocketTestClient> client;
      std::vector<Outcome> mine;
      // n also advances when connecting fails, so titles may skip numbers but are not used twice.
      for (int n = 0; !done; ++n) {
        if (!client) {
          client = std::make_unique<WebSocketTestClient>();
          // The port is read anew at each attempt, which is how clients find the agent after a
          // port change.
          const auto answer = client->connect("127.0.0.1", port, 2s)
                                  ? client->upgrade("/printer", {}, 5s)
                                  : std::nullopt;
          if (!answer || answer->status != 101) {
            client.reset();
            std::this_thread::sleep_for(100ms);
            continue;
          }
        }
        const unsigned pick = random() % 100;
        // Of 100 values, 0 to 3 give "office", 4 to 6 "label", 7 to 9 "extra" and the other 90
        // "none", so most of the load is refused and CUPS gets a small share.
        const std::string type = pick < 4    ? "office"
                                 : pick < 7  ? "label"
                                 : pick < 10 ? "extra"
                                             : "none";
        const bool large = random() % 100 < 4;
        const std::string title = prefix + std::to_string(c) + "-" + std::to_string(n);
        Outcome outcome{title, {}};
        if (client->sendText(message(type, title, large ? largeContent : smallContent))) {
          if (const auto reply = client->readFrame(60s)) outcome.reply = reply->payload;
        }
        // Recorded even without a reply: the agent may have received the job before the connection
        // ended, so its title still has to be checked for duplicates.
        mine.push_back(outcome);
        if (outcome.reply.empty()) {
          client.reset();
          ++reconnects;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 400));
      }
      std::lock_guard lock(mutex);
      outcomes.insert(outcomes.end(), mine.begin(), mine.end());
    });
  }

  // Every tenth of the run: reload with the "extra" type toggled, or with a new port.
  int portChanges = 0, reloads = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int step = 1; step <= 9; ++step) {
    // Measured from the start and not from the previous step, so time spent waiting for a restart
    // does not add up. In a 60 s run the steps fall at 6 s, 12 s and so on to 54 s.
    std::this_thread::sleep_until(start + duration * step / 10);
    // Steps 3, 6 and 9 change the port and the other six only reload. The "extra" type is present
    // after even steps, so it is toggled at each one.
    if (step % 3 == 0) {
      const std::uint16_t next = freeTcpPort();
      writeSettings(next, step % 2 == 0);
      ASSERT_EQ(::kill(agent.pid(), SIGHUP), 0);
      EXPECT_TRUE(agent.waitForLine("Print server running on port " + std::to_string(next), 20s));
      // Published once the agent has reported the new port, so that clients do not give up on the
      // old one for a port that is not open yet.
      port = next;
      ++portChanges;
    } else {
      writeSettings(port, step % 2 == 0);
      ASSERT_EQ(::kill(agent.pid(), SIGHUP), 0);
      ++reloads;
    }
  }
  std::this_thread::sleep_until(start + duration);
  done = true;
  // Each thread finishes its current exchange and merges its list before it ends, so outcomes can
  // be read below without the lock.
  for (auto& client : clients) client.join();

  // Every job CUPS will get has been handed over by now; wait until the output settles.
  std::size_t successes = 0, refusals = 0, unanswered = 0;
  for (const auto& outcome : outcomes) {
    if (outcome.reply == kSuccess) {
      ++successes;
    } else if (outcome.reply.empty()) {
      ++unanswered;
    } else {
      ++refusals;
    }
  }
  std::map<std::string, int> printed;
  std::size_t lastCount = 0;
  auto lastChange = std::chrono::steady_clock::now();
  const auto drainDeadline = lastChange + 300s;
  for (;;) {
    printed = AgentProbe::jobTitles(out, prefix);
    std::size_t count = 0;
    for (const auto& [title, jobs] : printed) count += static_cast<std::size_t>(jobs);
    if (count != lastCount) {
      lastCount = count;
      lastChange = std::chrono::steady_clock::now();
    }
    const auto now = std::chrono::steady_clock::now();
    // The extra one is the warm-up job, which carries the same prefix. Unanswered jobs may have
    // been printed as well, so reaching the count is not enough: it must also stay unchanged for 5
    // s. After 300 s the loop gives up and the comparison below reports what is missing.
    if (now > drainDeadline || (count >= successes + 1 && now - lastChange > 5s)) break;
    std::this_thread::sleep_for(200ms);
  }

  std::size_t wrong = 0, unansweredPrinted = 0;
  for (const auto& outcome : outcomes) {
    const auto found = printed.find(outcome.title);
    const int jobs = found == printed.end() ? 0 : found->second;
    if (outcome.reply == kSuccess) {
      if (jobs != 1) {
        ++wrong;
        ADD_FAILURE() << outcome.title << ": Success with " << jobs << " CUPS jobs";
      }
    } else if (!outcome.reply.empty()) {
      if (jobs != 0) {
        ++wrong;
        ADD_FAILURE() << outcome.title << ": " << outcome.reply << " with " << jobs << " jobs";
      }
    } else {
      // When a restart cut off the reply, the job may or may not have been handed to CUPS. Both
      // are accepted, but not a second copy.
      EXPECT_LE(jobs, 1) << outcome.title;
      unansweredPrinted += static_cast<std::size_t>(jobs);
    }
    // Stops after 21 mismatches so that a general failure does not flood the output.
    if (wrong > 20) break;
  }
  EXPECT_EQ(printed[prefix + "warm-up"], 1);

  const std::size_t endFds = AgentProbe::waitForDescriptorsAtMost(agent.pid(), startFds, 10s);
  // Both memory readings are in KiB, so the allowance of 128 * 1024 below is 128 MiB.
  const std::size_t endRss = AgentProbe::residentKiB(agent.pid());
  std::printf(
      "[ figure ] soak %llds: %zu jobs (%zu Success, %zu refused, %zu unanswered of which %zu "
      "printed), %zu CUPS jobs, %d reconnects, %d port changes, %d reloads; fds %zu -> %zu; "
      "RSS %zu -> %zu KiB\n",
      static_cast<long long>(duration.count()), outcomes.size(), successes, refusals, unanswered,
      unansweredPrinted, lastCount, reconnects.load(), portChanges, reloads, startFds, endFds,
      startRss, endRss);
  // Without at least one success and one refusal, the comparison above would pass without having
  // tested both cases.
  EXPECT_GT(successes, 0u);
  EXPECT_GT(refusals, 0u);
  EXPECT_EQ(wrong, 0u);
  EXPECT_LE(endFds, startFds);
  // Freed memory that the allocator keeps for reuse may stay mapped; a leak grows with the run.
  EXPECT_LE(endRss, startRss + 128 * 1024);
  EXPECT_EQ(agent.stop(), 0);
}

}  // namespace
}  // namespace printagent::test
