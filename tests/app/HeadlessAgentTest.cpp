// SPDX-License-Identifier: Apache-2.0
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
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

// Lines printed so far that contain `text`.
std::size_t countLines(const test::AgentProcess& agent, const std::string& text) {
  std::size_t count = 0;
  for (const auto& line : agent.lines()) count += line.find(text) != std::string::npos;
  return count;
}

// Waits up to 10 s until `count` lines contain `text`.
bool waitForLines(const test::AgentProcess& agent, const std::string& text, std::size_t count) {
  for (int i = 0; i < 400 && countLines(agent, text) < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return countLines(agent, text) >= count;
}

// The status of the agent's answer to an upgrade without Origin on the port; 0: no answer.
int upgradeStatus(std::uint16_t port) {
  test::WebSocketTestClient client;
  if (!client.connect("127.0.0.1", port)) return 0;
  const auto answer = client.upgrade();
  return answer ? answer->status : 0;
}

// The settings file replaced as an editor or the agent's own save does: written beside it, then
// renamed over it.
void replaceFile(const std::filesystem::path& file, const std::string& text) {
  const auto temp = file.parent_path() / ".settings.json.new";
  std::ofstream(temp) << text;
  std::filesystem::rename(temp, file);
}

TEST(HeadlessAgentTest, AppliesAChangeOfTheSettingsFileWithoutBeingAsked) {
  test::TempDir dir;
  const auto settings = dir / "config" / "settings.json";
  std::filesystem::create_directory(dir / "config");
  const std::uint16_t first = test::freeTcpPort();
  std::ofstream(settings) << nlohmann::json{{"ServerPort", first}}.dump();
  test::AgentProcess agent({"--headless", "--settings", settings.string()},
                           {"DBUS_SESSION_BUS_ADDRESS=", "XDG_STATE_HOME=" + dir.path().string()});
  const std::string started = "Print server has been started on port ";
  ASSERT_TRUE(agent.waitForLine(started + std::to_string(first) + "."));

  // Renamed over the file: the server moves to the new port.
  const std::uint16_t second = test::freeTcpPort();
  replaceFile(settings, nlohmann::json{{"ServerPort", second}}.dump());
  ASSERT_TRUE(agent.waitForLine(started + std::to_string(second) + "."));
  EXPECT_EQ(upgradeStatus(second), 101);

  // Written in place by a command: the allowed web sites changed, so the server restarts.
  const std::string restartedLine = started + std::to_string(second) + ".";
  const std::size_t startsBefore = countLines(agent, restartedLine);
  std::ofstream(settings) << nlohmann::json{
      {"ServerPort", second},
      {"AllowedOrigins",
       {"https://shop.example"}}}.dump();
  ASSERT_TRUE(waitForLines(agent, restartedLine, startsBefore + 1));
  EXPECT_EQ(upgradeStatus(second), 403);  // a page of another web site: refused

  // A torn file is reported once and changes nothing; the file fixed again is applied.
  std::ofstream(settings) << R"({"ServerPort": 1, "Printers": )";
  ASSERT_TRUE(agent.waitForLine("Settings not reloaded: " + settings.string() +
                                " is not a settings file (a JSON object); the settings in use "
                                "are kept."));
  EXPECT_EQ(upgradeStatus(second), 403);
  ASSERT_EQ(::kill(agent.pid(), SIGHUP), 0);  // the same torn file: no second report
  const std::uint16_t third = test::freeTcpPort();
  replaceFile(settings, nlohmann::json{{"ServerPort", third}}.dump());
  ASSERT_TRUE(agent.waitForLine(started + std::to_string(third) + "."));
  EXPECT_EQ(countLines(agent, "Settings not reloaded"), 1u);
  EXPECT_EQ(agent.stop(), 0);
}

TEST(HeadlessAgentTest, PrintingFailedShowsAtMost200CharactersOfTheUrl) {
  if (std::getenv("CUPS_SERVER") == nullptr) {
    if (test::runningOnCi()) FAIL() << "CUPS_SERVER is not set";
    GTEST_SKIP() << "no CUPS_SERVER";
  }
  test::TempDir dir;
  const std::uint16_t port = test::freeTcpPort();
  std::ofstream(dir / "settings.json") << nlohmann::json{
      {"ServerPort", port},
      {"Printers",
       {{"receipt", {{"Name", "Office"}}}}}}.dump();
  test::AgentProcess agent({"--headless", "--settings", (dir / "settings.json").string()},
                           {"DBUS_SESSION_BUS_ADDRESS=", "XDG_STATE_HOME=" + dir.path().string()});
  ASSERT_TRUE(agent.waitForLine("Print server running on port " + std::to_string(port)));

  // 20 ASCII characters, then two-byte ones: 199 characters kept, then "…".
  std::string url = "https://shop.example";
  for (int i = 0; i < 40000; ++i) url += "\xC3\xA9";
  test::WebSocketTestClient client;
  ASSERT_TRUE(client.connect("127.0.0.1", port));
  ASSERT_EQ(client.upgrade()->status, 101);
  client.sendText(
      nlohmann::json{{"type", "receipt"}, {"url", url}, {"fileContent", "not base64!"}}.dump());
  ASSERT_TRUE(client.readFrame());
  std::string shown = "https://shop.example";
  for (int i = 0; i < 179; ++i) shown += "\xC3\xA9";
  const auto line = agent.waitForLine("Printing failed: ");
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "Printing failed: Unable to print " + shown + "\xE2\x80\xA6 with Office");
  EXPECT_EQ(agent.stop(), 0);
}

}  // namespace
}  // namespace printagent
