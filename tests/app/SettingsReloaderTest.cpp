// SPDX-License-Identifier: Apache-2.0
#include "app/SettingsReloader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace printagent {
namespace {

namespace fs = std::filesystem;
using Reason = SettingsReloader::Reason;

class Notifications : public UserNotifier {
 public:
  void post(const UserNotification& notification) override { posted.push_back(notification); }
  void setResponseHandler(ResponseHandler) override {}
  std::vector<UserNotification> posted;
};

class SettingsReloaderTest : public ::testing::Test {
 protected:
  SettingsReloaderTest() {
    write(R"({"ServerPort": 8080})");
    defaults_ = std::make_unique<JsonFileUserDefaults>(file_);
    SettingsActions actions;
    actions.rebuildRegistry = [this] { events_.push_back("rebuild"); };
    actions.runningServerPort = [] { return std::optional<std::int64_t>(8080); };
    actions.serverOptionsChanged = [] { return false; };
    actions.restartServer = [this] { events_.push_back("restart"); };
    reloader_ = std::make_unique<SettingsReloader>(*defaults_, std::move(actions), notifications_,
                                                   /*notifierPrintsLines=*/true);
  }

  void write(const std::string& text) {
    const fs::path next = dir_ / "settings.json.next";
    std::ofstream(next) << text;
    fs::rename(next, file_);
  }

  // The events of one reload.
  std::vector<std::string> reload(Reason reason) {
    events_.clear();
    reloader_->reload(reason);
    return events_;
  }

  test::TempDir dir_;
  const fs::path file_ = dir_ / "settings.json";
  std::unique_ptr<JsonFileUserDefaults> defaults_;
  Notifications notifications_;
  std::vector<std::string> events_;
  std::unique_ptr<SettingsReloader> reloader_;
};

TEST_F(SettingsReloaderTest, AppliesWhatChangedAndNothingForItsOwnWrites) {
  using Events = std::vector<std::string>;
  EXPECT_EQ(reload(Reason::fileChanged), Events{});  // as read at the start
  EXPECT_EQ(reload(Reason::requested), Events{"rebuild"});

  // The agent's own save: the file holds what is in use, so its write event changes nothing.
  ASSERT_TRUE(defaults_->setObject("Printers", {{"receipt", {{"Name", "Office"}}}}));
  EXPECT_EQ(reload(Reason::fileChanged), Events{});

  write(R"({"ServerPort": 8080, "Printers": {"label": {"Name": "Zebra"}}})");
  EXPECT_EQ(reload(Reason::fileChanged), Events{"rebuild"});
  write(R"({"ServerPort": 9090})");
  EXPECT_EQ(reload(Reason::fileChanged), (Events{"rebuild", "restart"}));
  EXPECT_TRUE(notifications_.posted.empty());
}

TEST_F(SettingsReloaderTest, AnUnusableFileIsReportedOnceAndChangesNothing) {
  using Events = std::vector<std::string>;
  write(R"({"ServerPort": 9090, "Printers": )");
  for (const Reason reason : {Reason::fileChanged, Reason::requested, Reason::fileChanged}) {
    EXPECT_EQ(reload(reason), Events{});
  }
  ASSERT_EQ(notifications_.posted.size(), 1u);
  EXPECT_EQ(notifications_.posted[0].title, "Settings not reloaded");
  EXPECT_EQ(
      notifications_.posted[0].body,
      file_.string() + " is not a settings file (a JSON object); the settings in use are kept.");
  EXPECT_EQ(defaults_->objectForKey("ServerPort"), nlohmann::json(8080));

  // Another unusable state is reported again.
  fs::remove(file_);
  fs::create_directory(file_);
  EXPECT_EQ(reload(Reason::requested), Events{});
  ASSERT_EQ(notifications_.posted.size(), 2u);
  EXPECT_EQ(notifications_.posted[1].body,
            file_.string() + " cannot be read; the settings in use are kept.");

  // Usable again: applied, and a later torn file is reported anew.
  fs::remove(file_);
  write(R"({"ServerPort": 9090})");
  EXPECT_EQ(reload(Reason::fileChanged), (Events{"rebuild", "restart"}));
  write("[]");
  reload(Reason::fileChanged);
  EXPECT_EQ(notifications_.posted.size(), 3u);
}

}  // namespace
}  // namespace printagent
