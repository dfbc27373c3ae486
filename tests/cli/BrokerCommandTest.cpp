// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/BrokerCommand.h"

#include "cli/CommandLine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/TempDir.h"

namespace printagent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Output {
  int status = 0;
  std::string out;
  std::string err;
};

std::string drain(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return text;
}

class BrokerCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No administrator settings of this computer.
    ::setenv("PRINT_AGENT_ADMIN_DIR", (dir_ / "admin").c_str(), 1);
    password_ = dir_ / "password";
    std::ofstream(password_) << "s3cret-pw\n";
  }
  void TearDown() override { ::unsetenv("PRINT_AGENT_ADMIN_DIR"); }

  Output run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "broker");
    arguments.insert(arguments.end(), {"--settings", (dir_ / "settings.json").string()});
    std::string error;
    const auto line = CommandLine::parse(arguments, error);
    if (!line) return Output{2, {}, error};
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Output output;
    output.status = line->command->run(out, err);
    output.out = drain(out);
    output.err = drain(err);
    return output;
  }

  json stored() {
    std::ifstream in(dir_ / "settings.json");
    const json settings = json::parse(in, nullptr, false);
    return settings.is_object() && settings.contains("Broker") ? settings["Broker"] : json();
  }

  test::TempDir dir_;
  fs::path password_;
};

TEST_F(BrokerCommandTest, StoresShowsAndRemovesTheConnectionCheckingThePasswordFile) {
  const std::vector<std::string> connect = {
      "--url", "mqtts://broker.example", "--station",       "till-3", "--username",
      "till",  "--password-file",        password_.string()};
  ::chmod(password_.c_str(), 0644);
  Output output = run(connect);
  EXPECT_EQ(output.status, 1);
  EXPECT_NE(output.err.find(password_.string() + " must be readable by its owner alone"),
            std::string::npos)
      << output.err;
  EXPECT_TRUE(stored().is_null());

  ::chmod(password_.c_str(), 0600);
  output = run(connect);
  ASSERT_EQ(output.status, 0) << output.err;
  EXPECT_EQ(stored(), (json{{"Url", "mqtts://broker.example"},
                            {"Station", "till-3"},
                            {"Username", "till"},
                            {"PasswordFile", password_.string()},
                            {"TopicPrefix", "print-agent"}}));

  output = run({});
  EXPECT_EQ(output.status, 0);
  for (const std::string line :
       {"Broker: mqtts://broker.example\n", "Station: till-3\n", "Topics: print-agent/till-3/...\n",
        "Status: no agent running\n"}) {
    EXPECT_NE(output.out.find(line), std::string::npos) << output.out;
  }
  EXPECT_EQ(output.out.find("s3cret"), std::string::npos) << "never the password";

  output = run({"--off"});
  EXPECT_EQ(output.status, 0) << output.err;
  EXPECT_EQ(run({}).out, "Broker: none (jobs come from web pages only)\n");
}

TEST_F(BrokerCommandTest, BadCommandLinesAreRefused) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--station", "till-3"}, "broker needs --url and --station"},
      {{"--url", "mqtt://b"}, "broker needs --url and --station"},
      {{"--off", "--url", "mqtt://b", "--station", "s"}, "--off excludes the other broker options"},
      {{"--url", "mqtt://b", "--station", "s", "--key", "k"},
       "A client certificate needs its key file, and a key its certificate"},
      {{"--url", "ftp://b", "--station", "s"}, "The broker URL must be"},
      {{"--url", "mqtt://b", "--station", "a/b"}, "The station name must be"},
  };
  for (const auto& [arguments, message] : cases) {
    const Output output = run(arguments);
    EXPECT_NE(output.status, 0) << message;
    EXPECT_NE(output.err.find(message), std::string::npos) << output.err;
    EXPECT_TRUE(stored().is_null()) << message;
  }
}

}  // namespace
}  // namespace printagent
