// SPDX-License-Identifier: Apache-2.0
#include "settings/BrokerSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "settings/InMemoryUserDefaults.h"
#include "support/TempDir.h"

namespace printagent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks how broker settings are parsed, validated, stored and reported. Address text goes through
// parseBrokerUrl, secret files through secretFileProblem and readSecretFile, and whole settings
// through an encode, store and read round trip before single fields are spoiled. Problems come
// back as optional text, so an empty optional means usable. Tests that touch the disk work in a
// TempDir of their own and share no state.
TEST(BrokerSettings, UrlsGiveHostPortAndTls) {
  struct Case {
    std::string url;
    std::optional<BrokerAddress> expected;
  };
  const std::vector<Case> cases = {
      {"mqtts://broker.example:8884", BrokerAddress{true, "broker.example", 8884}},
      {"mqtts://broker.example", BrokerAddress{true, "broker.example", 8883}},
      {"mqtt://10.0.0.5", BrokerAddress{false, "10.0.0.5", 1883}},
      {"mqtt://[::1]:1884/", BrokerAddress{false, "::1", 1884}},
      {"http://broker.example", std::nullopt},
      {"mqtt://", std::nullopt},
      {"mqtt://broker.example:0", std::nullopt},
      {"mqtt://broker.example:70000", std::nullopt},
      {"mqtt://broker.example:", std::nullopt},
      {"mqtt://user@broker.example", std::nullopt},
      {"mqtt://broker.example/path", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseBrokerUrl(c.url), c.expected) << c.url;
}

TEST(BrokerSettings, SecretFilesMustBeTheUsersAloneAndProblemsNameTheFile) {
  test::TempDir dir;
  struct Case {
    mode_t mode;
    bool usable;
  };
  // Owner read is enough, so 0400 passes. One extra bit for group or others is refused: 0640 and
  // 0604 differ from 0600 by a single read bit.
  const std::vector<Case> cases = {{0600, true},  {0400, true},  {0640, false},
                                   {0604, false}, {0660, false}, {0644, false}};
  for (const Case& c : cases) {
    // The mode is printed in decimal, so 0600 gives "secret-384". Each mode gets its own file,
    // since one left at 0400 could not be reopened for writing by an ordinary user.
    const fs::path file = dir / ("secret-" + std::to_string(c.mode));
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // mode changes.
    std::ofstream(file) << "s3cret\nsecond line\n";
    ::chmod(file.c_str(), c.mode);
    const auto problem = secretFileProblem(file);
    EXPECT_EQ(!problem, c.usable) << std::oct << c.mode;
    if (problem) {
      EXPECT_NE(problem->find(file.string()), std::string::npos) << *problem;
      EXPECT_EQ(problem->find("s3cret"), std::string::npos) << "never the secret itself";
      EXPECT_FALSE(readSecretFile(file));
    } else {
      // Just the first line is the secret, without its line break.
      EXPECT_EQ(readSecretFile(file), "s3cret");
    }
  }
  EXPECT_TRUE(secretFileProblem(dir / "missing"));
  EXPECT_TRUE(secretFileProblem(dir.path())) << "a folder";
}

TEST(BrokerSettings, StoredFormReadsBackAndUnusableOnesAreNamed) {
  test::TempDir dir;
  const fs::path password = dir / "password";
  std::ofstream(password) << "pw\n";
  ::chmod(password.c_str(), 0600);
  BrokerSettings settings;
  settings.url = "mqtts://broker.example:8883";
  settings.station = "till-3";
  settings.username = "till";
  settings.passwordFile = password;
  InMemoryUserDefaults defaults;
  defaults.setObject(kBrokerKey, encodeBrokerSettings(settings));
  EXPECT_EQ(readBrokerSettings(defaults), settings);
  // No topic prefix was assigned above, yet the stored form carries the key.
  EXPECT_EQ(defaults.objectForKey(kBrokerKey)->count("TopicPrefix"), 1u);
  EXPECT_FALSE(brokerSettingsProblem(settings));
  BrokerSettings nested = settings;
  nested.topicPrefix = "acme/shops/print-agent";
  EXPECT_FALSE(brokerSettingsProblem(nested)) << "a prefix of several levels";

  struct Case {
    std::function<void(BrokerSettings&)> change;
    std::string problem;  // a part of it
  };
  // Each change spoils one field of settings that passed above, so the expected words can come
  // from that field alone.
  const std::vector<Case> cases = {
      {[](BrokerSettings& s) { s.url = "tcp://x"; }, "mqtt://HOST"},
      {[](BrokerSettings& s) { s.station = "till/3"; }, "station"},
      {[](BrokerSettings& s) { s.station = "till+"; }, "station"},
      {[](BrokerSettings& s) { s.topicPrefix = "a/#"; }, "prefix"},
      {[](BrokerSettings& s) { s.topicPrefix = "shop//print"; }, "prefix"},
      {[](BrokerSettings& s) { s.topicPrefix = "/print"; }, "prefix"},
      {[](BrokerSettings& s) { s.username.clear(); }, "needs a user name"},
      {[](BrokerSettings& s) { s.certificateFile = "/c.pem"; }, "needs its key"},
      {[&](BrokerSettings& s) { s.passwordFile = dir / "none"; }, "cannot be read"},
  };
  for (const Case& c : cases) {
    // A fresh copy keeps one case's damage out of the next.
    BrokerSettings changed = settings;
    c.change(changed);
    const auto problem = brokerSettingsProblem(changed);
    // This has to stop the test, because the next line dereferences the problem.
    ASSERT_TRUE(problem) << c.problem;
    EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
  }

  // In order: null, plain text, an object without a station, one without a URL, and one whose URL
  // is a number. Each must read as no settings at all.
  for (const json& stored : {json(nullptr), json("mqtt://x"), json{{"Url", "mqtt://x"}},
                             json{{"Station", "s"}}, json{{"Url", 5}, {"Station", "s"}}}) {
    defaults.setObject(kBrokerKey, stored);
    EXPECT_FALSE(readBrokerSettings(defaults)) << stored.dump();
  }
}

TEST(BrokerSettings, StatusOfARunningAgentOnlyIsRead) {
  test::TempDir dir;
  // The path is derived from the settings file's path alone; settings.json itself is not created
  // here.
  const fs::path file = brokerStatusFileBeside(dir / "settings.json");
  EXPECT_FALSE(readBrokerStatus(file));
  ASSERT_TRUE(writeBrokerStatus(file, "Connected to broker.example as till-3"));
  EXPECT_EQ(readBrokerStatus(file), "Connected to broker.example as till-3");
  // An agent that has ended: a process id that cannot be running.
  std::ofstream(file, std::ios::trunc) << "2147483646\nConnected to broker.example as till-3\n";
  // The text matches the one accepted above, so it is the process id on the first line that makes
  // the status stale.
  EXPECT_FALSE(readBrokerStatus(file));
}

}  // namespace
}  // namespace printagent
