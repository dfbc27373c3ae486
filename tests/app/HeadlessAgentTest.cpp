// SPDX-License-Identifier: Apache-2.0
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/AgentProcess.h"
#include "support/NotificationRecorder.h"
#include "support/TempDir.h"
#include "support/WebSocketTestClient.h"

namespace printagent {
namespace {

TEST(HeadlessAgentTest, PrintsStatusAndPrintFailureAndStopsOnSignal) {
  const bool haveCups = std::getenv("CUPS_SERVER") != nullptr;
  if (!haveCups && test::runningOnCi()) FAIL() << "CUPS_SERVER is not set";

  test::TempDir dir;
  const std::uint16_t port = test::freeTcpPort();
  nlohmann::json settings = {{"ServerPort", port}};
  if (haveCups) settings["Printers"] = {{"receipt", {{"Name", "Office"}}}};
  std::ofstream(dir / "settings.json") << settings.dump();

  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    // Without a session bus every notification is a line on standard output.
    test::AgentProcess agent(
        {"--headless", "--settings", (dir / "settings.json").string()},
        {"DBUS_SESSION_BUS_ADDRESS=", "XDG_STATE_HOME=" + dir.path().string()});
    const std::string started =
        "Print server: Print server has been started on port " + std::to_string(port) + ".";
    ASSERT_TRUE(agent.waitForLine(started));
    EXPECT_EQ(agent.lines(), (std::vector<std::string>{
                                 "Print server running on port " + std::to_string(port), started}));

    if (haveCups && signal == SIGTERM) {
      test::WebSocketTestClient client;
      ASSERT_TRUE(client.connect("127.0.0.1", port));
      ASSERT_EQ(client.upgrade()->status, 101);
      // Not Base64: accepted for the configured type, then fails on the main thread.
      client.sendText(R"({"type":"receipt","url":"report.pdf","fileContent":"not base64!"})");
      const auto reply = client.readFrame();
      ASSERT_TRUE(reply);
      EXPECT_EQ(nlohmann::json::parse(reply->payload)["status"], 0);
      EXPECT_TRUE(agent.waitForLine("Printing failed: Unable to print report.pdf with Office"));
    }
    EXPECT_EQ(agent.stop(signal), 0);
  }
}

}  // namespace
}  // namespace printagent
