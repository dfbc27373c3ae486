// SPDX-License-Identifier: Apache-2.0
// The print-agent program's choice between the desktop and the headless agent.
#include "support/AgentProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace printagent {
namespace {

class AgentEntryTest : public ::testing::Test {
 protected:
  AgentEntryTest() { std::ofstream(settings_) << "{\"ServerPort\": " << port_ << "}"; }

  std::vector<std::string> environment(const std::string& platform) const {
    return {"DISPLAY=",
            "WAYLAND_DISPLAY=",
            "QT_QPA_PLATFORM=" + platform,
            "DBUS_SESSION_BUS_ADDRESS=",
            "XDG_STATE_HOME=" + (dir_ / "state").string(),
            "XDG_RUNTIME_DIR=" + runtimeDir_.string()};
  }

  test::TempDir dir_;
  const std::filesystem::path settings_ = dir_ / "settings.json";
  const std::filesystem::path runtimeDir_ = dir_ / "run";
  const std::uint16_t port_ = test::freeTcpPort();
};

TEST_F(AgentEntryTest, WithoutADisplayTheAgentRunsHeadless) {
  test::AgentProcess agent({"--settings", settings_.string()}, environment(""));
  EXPECT_TRUE(agent.waitForLine("Print server running on port " + std::to_string(port_)));
  EXPECT_TRUE(agent.waitForLine("Print server: Print server has been started on port " +
                                std::to_string(port_) + "."));
  EXPECT_EQ(agent.stop(), 0);
}

TEST_F(AgentEntryTest, ASecondDesktopAgentOpensTheSettingsOfTheFirstAndEnds) {
  test::AgentProcess first({"--settings", settings_.string()}, environment("offscreen"));
  // No tray on the offscreen platform; the line comes once the agent listens for others.
  ASSERT_TRUE(first.waitForLine("No system tray found"));
  ASSERT_TRUE(first.waitForLine("Print server: Print server has been started on port " +
                                std::to_string(port_) + "."));

  test::AgentProcess second({"--settings", settings_.string()}, environment("offscreen"));
  EXPECT_TRUE(second.waitForLine("already running; its Settings window has been opened"));
  EXPECT_EQ(second.stop(0), 0);  // signal 0: only waits for the exit

  // SIGTERM ends the first one cleanly: its socket goes with it.
  EXPECT_EQ(first.stop(), 0);
  for (const auto& entry : std::filesystem::directory_iterator(runtimeDir_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("print-agent-")) << entry.path();
  }
}

}  // namespace
}  // namespace printagent
