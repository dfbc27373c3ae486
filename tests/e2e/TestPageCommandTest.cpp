// SPDX-License-Identifier: Apache-2.0
// "print-agent test-page" as an administrator uses it: the test page of a configured printer
// sent to the running headless agent, printed through the private cupsd.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/AgentCommand.h"
#include "support/AgentProcess.h"
#include "support/TempDir.h"
#include "support/TestPdf.h"

// Runs the test-page command against a real headless agent and checks both ends: the exit status
// and output of the command, and the PDF that the CUPS backend leaves in the directory named by
// PRINT_AGENT_CUPS_OUT. Command and agent are given the same settings file, which holds the port
// they meet on. The fixture empties the output directory before the test and then polls it for the
// job. The exit statuses tell the outcomes apart: 0 for success, 1 for an unconfigured type, 2 for
// a missing type and 3 for no running agent.
extern char** environ;

namespace printagent::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TestPageCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* out = std::getenv("PRINT_AGENT_CUPS_OUT");
    // On CI a missing cupsd is a failure, so the test cannot drop out unnoticed; elsewhere it is a
    // skip. Both macros return from SetUp, so out is not null below.
    if (std::getenv("CUPS_SERVER") == nullptr || out == nullptr) {
      if (std::getenv("CI") != nullptr) FAIL() << "the test script's private cupsd is missing";
      GTEST_SKIP() << "no private cupsd (run through scripts/test.sh)";
    }
    out_ = out;
    // A document left by an earlier run would match the name that waitForJob looks for.
    for (const auto& entry : fs::directory_iterator(out_)) fs::remove(entry.path());
  }

  // The document the backend wrote for the first job on `printer`, once there is one.
  std::optional<std::string> waitForJob(const std::string& printer) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& entry : fs::directory_iterator(out_)) {
        const std::string name = entry.path().filename().string();
        // The dash ends the printer name: "Label-" does not match a file of a printer called
        // "Label2".
        if (name.starts_with(printer + "-") && entry.path().extension() == ".pdf") {
          // The job's details lie in a .txt file of the same stem, read as soon as the PDF is
          // seen. The path is copied because replace_extension changes it in place.
          const std::string meta = readFile(fs::path(entry.path()).replace_extension(".txt"));
          EXPECT_NE(meta.find("title=Print Agent test page\n"), std::string::npos) << meta;
          return readFile(entry.path());
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  TempDir dir_;
  fs::path out_;
};

TEST_F(TestPageCommandTest, SendsTheTestPageToTheRunningAgent) {
  const std::string settings = (dir_ / "settings.json").string();
  const std::uint16_t port = freeTcpPort();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command reads it.
  std::ofstream(settings) << nlohmann::json{{"ServerPort", port},
                                            {"Printers",
                                             {{"label",
                                               {{"Name", "Label"},
                                                {"PaperSize", {80.0, 200.0}},
                                                {"PaperOrientation", 1},
                                                {"Margins", {5.0, 0.0, 7.0, 0.0}}}}}}}
                                 .dump();

  Finished run = runAgent({"test-page", "--settings", settings, "--type", "label"});
  EXPECT_EQ(run.status, 3) << run.err;  // no agent yet

  // The bus address leads nowhere, so the agent has to start and print without a desktop session.
  AgentProcess agent({"--headless", "--settings", settings},
                     {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
  // Without this wait the command could run before the server listens and end with status 3 again.
  ASSERT_TRUE(agent.waitForLine("Print server running on port " + std::to_string(port)));
  run = runAgent({"test-page", "--settings", settings, "--type", "label"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "{\"status\":0,\"message\":\"Success\"}\n");
  // The success reply alone does not show that anything was printed, so the document is taken from
  // the backend.
  const auto document = waitForJob("Label");
  ASSERT_TRUE(document);
  const auto pages = pdfPageBoxes(*document);
  ASSERT_EQ(pages.size(), 1u);
  // Orientation 1 turns the 80 by 200 mm paper on its side: the width is 200 * 72 / 25.4 = 566.93
  // points and the height 226.77.
  EXPECT_NEAR(pages[0].width, 200 * 72 / 25.4, 0.01);
  EXPECT_NEAR(pages[0].height, 80 * 72 / 25.4, 0.01);

  run = runAgent({"test-page", "--settings", settings, "--type", "receipt"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("no printer of type \"receipt\" is configured"), std::string::npos)
      << run.err;
  run = runAgent({"test-page", "--settings", settings});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(agent.stop(), 0);
}

}  // namespace
}  // namespace printagent::test
