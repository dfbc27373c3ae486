// SPDX-License-Identifier: Apache-2.0
// "print-agent browser-policy" as an administrator uses it: the managed policy files of
// Chromium and Google Chrome it writes (under a temporary policy root), their modes, the
// atomic replacement, --remove, and what it refuses to write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/AgentCommand.h"
#include "support/TempDir.h"

namespace printagent::test {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class BrowserPolicyCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The command must set the modes itself, whatever the umask it inherits.
    oldMask_ = ::umask(077);
  }
  void TearDown() override { ::umask(oldMask_); }

  Finished policy(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"browser-policy", "--policy-root", root_.path().string(),
                                         "--settings", settings_.string()});
    return runAgent(std::move(arguments));
  }
  void storeAllowedOrigins(const nlohmann::json& origins) {
    std::ofstream(settings_) << nlohmann::json{{"AllowedOrigins", origins}}.dump();
  }

  TempDir root_;
  TempDir home_;
  fs::path settings_ = home_ / "settings.json";
  const fs::path chromium_ = root_ / "etc/chromium/policies/managed/print-agent.json";
  const fs::path chrome_ = root_ / "etc/opt/chrome/policies/managed/print-agent.json";

 private:
  mode_t oldMask_ = 0;
};

TEST_F(BrowserPolicyCommandTest, WritesBothBrowsersPoliciesReadableByEveryone) {
  const Finished run = policy({"--allow",
                               "https://Shop.Example.com,http://127.0.0.1:8080,https://[::1]:8443,"
                               "https://shop.example.com"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Normalised as the agent compares origins, each listed once, under both policy names.
  const nlohmann::json origins = {"https://shop.example.com", "http://127.0.0.1:8080",
                                  "https://[::1]:8443"};
  for (const auto& file : {chromium_, chrome_}) {
    SCOPED_TRACE(file);
    const auto written = nlohmann::json::parse(readFile(file), nullptr, false);
    EXPECT_EQ(written, (nlohmann::json{{"LocalNetworkAccessAllowedForUrls", origins},
                                       {"LoopbackNetworkAllowedForUrls", origins}}));
    EXPECT_EQ(modeOf(file), 0644u);
    EXPECT_NE(run.out.find(file.string()), std::string::npos) << run.out;
    // Every folder the command made is world-readable too.
    for (fs::path folder = file.parent_path(); folder != root_.path();
         folder = folder.parent_path()) {
      EXPECT_EQ(modeOf(folder), 0755u) << folder;
    }
  }
}

TEST_F(BrowserPolicyCommandTest, ReplacesThePolicyAtomicallyAndRemovesOnlyItsOwnFiles) {
  ASSERT_EQ(policy({"--allow", "https://old.example.com"}).status, 0);
  const fs::path folder = chromium_.parent_path();
  std::ofstream(folder / "other.json") << "{}";
  // A browser reading the old file while it is replaced still reads it whole.
  std::ifstream reader(chromium_, std::ios::binary);
  struct stat before {};
  ASSERT_EQ(::stat(chromium_.c_str(), &before), 0);

  ASSERT_EQ(policy({"--allow", "https://new.example.com"}).status, 0);
  struct stat after {};
  ASSERT_EQ(::stat(chromium_.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "the file was rewritten in place";
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(reader), {}).find("old.example.com"),
            std::string::npos);
  EXPECT_NE(readFile(chromium_).find("https://new.example.com"), std::string::npos);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"other.json", "print-agent.json"}));

  Finished removed = policy({"--remove"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_FALSE(fs::exists(chromium_));
  EXPECT_FALSE(fs::exists(chrome_));
  EXPECT_TRUE(fs::exists(folder / "other.json"));
  removed = policy({"--remove"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_NE(removed.out.find("No Print Agent browser policy"), std::string::npos) << removed.out;
}

TEST_F(BrowserPolicyCommandTest, WithoutAllowListsTheAllowedWebSitesOfTheSettings) {
  storeAllowedOrigins({"https://Kiosk.Example.org", "http://10.0.0.5:8080"});
  const Finished run = policy({});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto written = nlohmann::json::parse(readFile(chrome_), nullptr, false);
  EXPECT_EQ(written["LoopbackNetworkAllowedForUrls"],
            (nlohmann::json{"https://kiosk.example.org", "http://10.0.0.5:8080"}));
}

TEST_F(BrowserPolicyCommandTest, RefusesToWriteWithoutUsableOrigins) {
  struct Case {
    const char* name;
    std::optional<nlohmann::json> stored;  // the settings' AllowedOrigins; absent: no file
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no settings file", std::nullopt, {}, 1, "no web sites to allow"},
      {"no allowed web sites", nlohmann::json::array(), {}, 1, "no web sites to allow"},
      {"a stored wildcard", nlohmann::json{"https://*.example.com"}, {}, 1, "*.example.com"},
      {"a stored path", nlohmann::json{"https://a.example.com/x"}, {}, 1, "a.example.com/x"},
      {"a wildcard", std::nullopt, {"--allow", "https://*.example.com"}, 2, "*.example.com"},
      {"a wildcard host", std::nullopt, {"--allow", "http://*"}, 2, "http://*"},
      {"a hyphen at a label's edge", std::nullopt, {"--allow", "https://-a.com"}, 2, "-a.com"},
      {"an unclosed IPv6 address", std::nullopt, {"--allow", "http://[::1"}, 2, "[::1"},
      {"another scheme", std::nullopt, {"--allow", "ftp://a.example.com"}, 2, "--allow needs"},
      {"a path", std::nullopt, {"--allow", "https://a.example.com/"}, 2, "--allow needs"},
      {"port 0", std::nullopt, {"--allow", "https://a.example.com:0"}, 2, "--allow needs"},
      {"an empty list", std::nullopt, {"--allow", ""}, 2, "--allow needs a value"},
      {"allow and remove", std::nullopt, {"--allow", "https://a.com", "--remove"}, 2, "exclude"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(settings_);
    if (c.stored) storeAllowedOrigins(*c.stored);
    const Finished run = policy(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(root_ / "etc")) << "something was written";
  }
}

TEST(BrowserPolicyCommandUserTest, OnlyRootMayChangeTheSystemsPolicyFolders) {
  // As root, the command is run as the unprivileged user "nobody".
  const std::optional<uid_t> user =
      ::geteuid() == 0 ? std::optional<uid_t>(65534) : std::optional<uid_t>();
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"browser-policy", "--allow", "https://shop.example.com"},
           {"browser-policy", "--remove"}}) {
    const Finished run = runAgent(arguments, user);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("must run as root"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace printagent::test
