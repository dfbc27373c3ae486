// SPDX-License-Identifier: Apache-2.0
// "print-agent browser-policy" as an administrator uses it: the managed policy files of
// Chromium, Google Chrome, Microsoft Edge and Brave and Firefox's policies.json it writes (under
// a temporary policy root), their modes, the atomic replacement, the merge into Firefox's
// policies, --remove, where the web sites come from, and what it refuses to read or write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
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
    // The administrator's settings of the test, none unless it writes some.
    ::setenv("PRINT_AGENT_ADMIN_DIR", admin_.path().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("PRINT_AGENT_ADMIN_DIR");
    ::umask(oldMask_);
  }

  Finished policy(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"browser-policy", "--policy-root", root_.path().string(),
                                         "--settings", settings_.string()});
    return runAgent(std::move(arguments));
  }
  void storeAllowedOrigins(const nlohmann::json& origins) {
    std::ofstream(settings_) << nlohmann::json{{"AllowedOrigins", origins}}.dump();
  }

  void writeJson(const fs::path& file, const nlohmann::json& value) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << value.dump();
  }
  nlohmann::json readJson(const fs::path& file) {
    return nlohmann::json::parse(readFile(file), nullptr, false);
  }

  TempDir root_;
  TempDir home_;
  TempDir admin_;
  fs::path settings_ = home_ / "settings.json";
  const fs::path chromium_ = root_ / "etc/chromium/policies/managed/print-agent.json";
  const fs::path chrome_ = root_ / "etc/opt/chrome/policies/managed/print-agent.json";
  const fs::path edge_ = root_ / "etc/opt/edge/policies/managed/print-agent.json";
  const fs::path brave_ = root_ / "etc/brave/policies/managed/print-agent.json";
  const fs::path firefox_ = root_ / "etc/firefox/policies/policies.json";
  const fs::path firefoxEsr_ = root_ / "etc/firefox-esr/policies/policies.json";
  const fs::path esrDistribution_ = root_ / "usr/lib/firefox-esr/distribution/policies.json";

 private:
  mode_t oldMask_ = 0;
};

TEST_F(BrowserPolicyCommandTest, WritesEveryChromiumBrowsersPolicyReadableByEveryone) {
  const Finished run = policy({"--allow",
                               "https://Shop.Example.com,http://127.0.0.1:8080,https://[::1]:8443,"
                               "https://shop.example.com"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Normalised as the agent compares origins, each listed once, under both policy names.
  const nlohmann::json origins = {"https://shop.example.com", "http://127.0.0.1:8080",
                                  "https://[::1]:8443"};
  for (const auto& file : {chromium_, chrome_, edge_, brave_}) {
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
  for (const auto& file : {chromium_, chrome_, edge_, brave_, firefox_, firefoxEsr_}) {
    EXPECT_FALSE(fs::exists(file)) << file;
  }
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

// Firefox's policies.json is shared with every other policy of the computer: the host names are
// merged into it, a new /etc file keeps the policies the package ships, a second run replaces
// only its own host names, and --remove takes out exactly what was added.
TEST_F(BrowserPolicyCommandTest, FirefoxPoliciesAreMergedAndOnlyItsOwnAreRemoved) {
  const nlohmann::json existing = {
      {"policies",
       {{"DisableTelemetry", true},
        {"LocalNetworkAccess",
         {{"Enabled", false}, {"SkipDomains", {"intranet.example", "Shop.Example.com"}}}}}}};
  writeJson(firefox_, existing);
  const nlohmann::json shipped = {{"policies", {{"DisableAppUpdate", true}}}};
  writeJson(esrDistribution_, shipped);

  Finished run =
      policy({"--allow", "https://shop.example.com,https://pos.example.com:8443,http://[::1]:80"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readJson(firefox_),
            (nlohmann::json{
                {"policies",
                 {{"DisableTelemetry", true},
                  {"LocalNetworkAccess",
                   {{"Enabled", false},
                    {"SkipDomains",
                     {"intranet.example", "Shop.Example.com", "pos.example.com", "::1"}}}}}}}));
  EXPECT_EQ(
      readJson(firefoxEsr_),
      (nlohmann::json{{"policies",
                       {{"DisableAppUpdate", true},
                        {"LocalNetworkAccess",
                         {{"Enabled", true},
                          {"SkipDomains", {"shop.example.com", "pos.example.com", "::1"}}}}}}}));
  EXPECT_EQ(modeOf(firefoxEsr_), 0644u);
  EXPECT_EQ(readJson(esrDistribution_), shipped);

  // Another run: its own earlier host names go, the administrator's stay.
  run = policy({"--allow", "https://new.example"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readJson(firefox_)["policies"]["LocalNetworkAccess"]["SkipDomains"],
            (nlohmann::json{"intranet.example", "Shop.Example.com", "new.example"}));
  EXPECT_EQ(readJson(firefoxEsr_)["policies"]["LocalNetworkAccess"]["SkipDomains"],
            (nlohmann::json{"new.example"}));

  run = policy({"--remove"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readJson(firefox_), existing);
  EXPECT_FALSE(fs::exists(firefoxEsr_)) << "the file the command made is left";
  EXPECT_EQ(readJson(esrDistribution_), shipped);
  for (const auto& folder : {firefox_.parent_path(), firefoxEsr_.parent_path()}) {
    EXPECT_FALSE(fs::exists(folder / "print-agent-added.json")) << folder;
  }
}

TEST_F(BrowserPolicyCommandTest, LeavesAFirefoxPolicyItCannotMergeAlone) {
  for (const auto& text : {std::string(R"({"policies": {"LocalNetworkAccess": true}})"),
                           std::string(R"({"policies": )")}) {
    SCOPED_TRACE(text);
    fs::create_directories(firefox_.parent_path());
    std::ofstream(firefox_) << text;
    const Finished run = policy({"--allow", "https://shop.example.com"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(firefox_.string()), std::string::npos) << run.err;
    EXPECT_EQ(readFile(firefox_), text);
    EXPECT_TRUE(fs::exists(chromium_)) << "the other browsers are still written";
  }
}

// Root reads the settings file a user names only when it is a plain file of bounded size: a
// FIFO would hang the command, a link could point anywhere, a huge file exhausts memory.
TEST_F(BrowserPolicyCommandTest, RefusesSettingsFilesThatAreNotPlainFiles) {
  const std::string origins = R"({"AllowedOrigins": ["https://shop.example.com"]})";
  std::ofstream(home_ / "real.json") << origins;
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(settings_.c_str(), 0600), 0); }, "is not a regular file"},
      {"a link to a settings file", [&] { fs::create_symlink(home_ / "real.json", settings_); },
       "is not a regular file"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", settings_); },
       "is not a regular file"},
      {"larger than 1 MiB",
       [&] {
         std::ofstream(settings_) << R"({"AllowedOrigins": ["https://shop.example.com"], "x": ")"
                                  << std::string(1024 * 1024, 'x') << "\"}";
       },
       "is larger than 1024 KiB"},
      {"not a JSON object", [&] { std::ofstream(settings_) << "[1]"; }, "is not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(settings_);
    c.make();
    const Finished run = policy({});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(settings_.string() + " " + c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(root_ / "etc")) << "something was written";
  }
}

// The web sites come from the administrator's settings, with a user's file under them: a
// locked value wins, an unusable one writes nothing.
TEST_F(BrowserPolicyCommandTest, TheAdministratorsLockedSitesWin) {
  struct Case {
    const char* name;
    nlohmann::json admin;
    std::optional<nlohmann::json> user;  // the --settings file; absent: not given
    int status;
    nlohmann::json listed;  // or the message on standard error
  };
  const std::vector<Case> cases = {
      {"locked: the user's list does not count",
       {{"AllowedOrigins", {"https://pos.example"}}, {"Locked", {"AllowedOrigins"}}},
       nlohmann::json{{"AllowedOrigins", {"https://evil.example"}}},
       0,
       nlohmann::json{"https://pos.example"}},
      {"a managed default: the user's list wins",
       {{"AllowedOrigins", {"https://pos.example"}}},
       nlohmann::json{{"AllowedOrigins", {"https://till.example"}}},
       0,
       nlohmann::json{"https://till.example"}},
      {"no --settings: the administrator's alone",
       {{"AllowedOrigins", {"https://pos.example"}}},
       std::nullopt,
       0,
       nlohmann::json{"https://pos.example"}},
      {"locked without a value: nothing",
       {{"Locked", {"AllowedOrigins"}}},
       nlohmann::json{{"AllowedOrigins", {"https://evil.example"}}},
       1,
       "AllowedOrigins is locked by the administrator but has no value"},
      {"a string, not a list: nothing", nlohmann::json::object(),
       nlohmann::json{{"AllowedOrigins", "https://evil.example"}}, 1, "refuses every web page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "etc");
    fs::remove(settings_);
    std::ofstream(admin_ / "settings.json") << c.admin.dump();
    std::vector<std::string> arguments = {"browser-policy", "--policy-root", root_.path().string()};
    if (c.user) {
      std::ofstream(settings_) << c.user->dump();
      arguments.insert(arguments.end(), {"--settings", settings_.string()});
    }
    const Finished run = runAgent(arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status == 0) {
      EXPECT_EQ(readJson(edge_)["LocalNetworkAccessAllowedForUrls"], c.listed);
    } else {
      EXPECT_NE(run.err.find(c.listed.get<std::string>()), std::string::npos) << run.err;
      EXPECT_FALSE(fs::exists(root_ / "etc")) << "something was written";
    }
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
