// SPDX-License-Identifier: Apache-2.0
#include "app/SettingsReloader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "settings/LayeredUserDefaults.h"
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
    startReloader(ManagedSettings(), 8080);
  }

  // A reloader of the agent whose administrator's settings are `managed`, its server running on
  // `runningPort`.
  void startReloader(ManagedSettings managed, std::int64_t runningPort) {
    reloader_.reset();
    settings_ = std::make_unique<LayeredUserDefaults>(*defaults_, std::move(managed));
    SettingsActions actions;
    actions.rebuildRegistry = [this] { events_.push_back("rebuild"); };
    actions.runningServerPort = [runningPort] { return std::optional<std::int64_t>(runningPort); };
    actions.serverOptionsChanged = [] { return false; };
    actions.restartServer = [this] { events_.push_back("restart"); };
    reloader_ = std::make_unique<SettingsReloader>(*defaults_, *settings_, std::move(actions),
                                                   notifications_, /*notifierPrintsLines=*/true);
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
  std::unique_ptr<LayeredUserDefaults> settings_;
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

// The port the agent runs on comes from the administrator's settings when they set or lock it:
// a reload compares with that, so an unchanged file does not restart the server, and the
// user's own port only counts where the administrator left it to them.
TEST_F(SettingsReloaderTest, ThePortIsComparedAsTheAgentReadsIt) {
  using Events = std::vector<std::string>;
  struct Case {
    const char* what;
    std::string admin;
    std::int64_t running;
    std::string user;
    Events events;
  };
  const Case cases[] = {
      {"locked, the user's file says another", R"({"ServerPort": 9000, "Locked": ["ServerPort"]})",
       9000, R"({"ServerPort": 8081})", Events{"rebuild"}},
      {"locked, the user's file says none", R"({"ServerPort": 9000, "Locked": ["ServerPort"]})",
       9000, R"({"MaxPages": 5})", Events{"rebuild"}},
      {"a managed default, the user's file says none", R"({"ServerPort": 9000})", 9000,
       R"({"MaxPages": 6})", Events{"rebuild"}},
      {"a managed default the user changes", R"({"ServerPort": 9000})", 9000,
       R"({"ServerPort": 9001})", (Events{"rebuild", "restart"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir admin;
    std::ofstream(admin / "settings.json") << c.admin;
    startReloader(ManagedSettings::load(admin.path()), c.running);
    write(c.user);
    EXPECT_EQ(reload(Reason::fileChanged), c.events);
    // SIGHUP with nothing changed: the printers are rebuilt, the same server keeps running.
    if (c.events.size() == 1) EXPECT_EQ(reload(Reason::requested), Events{"rebuild"});
  }
}

}  // namespace
}  // namespace printagent
