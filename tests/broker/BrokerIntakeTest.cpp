// SPDX-License-Identifier: Apache-2.0
// Jobs over MQTT: the real agent, headless, connected to the test script's mosquitto and
// printing on its private cupsd. A server publishes requests and reads the events as any MQTT 5
// client would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/Base64.h"
#include "support/AgentCommand.h"
#include "support/AgentProcess.h"
#include "support/MqttTestClient.h"
#include "support/TempDir.h"
#include "support/TestPdf.h"

namespace printagent::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Runs a real agent process against the broker and cupsd named in the environment, and checks the
// events it publishes and the files the test backend writes. SetUp gives each test its own
// station, writes the settings file and connects the test's own client, but leaves starting the
// agent to the test. Tests that publish jobs subscribe first, since events are read in the order
// they arrive and one sent earlier would be missed unless retained. They then publish to the
// station's requests topic and collect events until the job ends.
constexpr const char* kPrefix = "pa-test";

// The states after which eventsUntilEnd stops reading. A final state left out here would make it
// wait out its timeout after the job is done.
bool isEnding(const std::string& state) {
  return state == "completed" || state == "failed" || state == "canceled" || state == "expired" ||
         state == "refused";
}

// How many files the test backend has written for `queue`.
std::size_t outputCount(const fs::path& out, const std::string& queue) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    // The dash keeps a queue whose name merely starts the same from counting: for "Office",
    // "Office-12.pdf" counts but "Office2-1.pdf" does not. The ".txt" file the backend writes for
    // a job is left out, so it does not count a second time.
    if (name.starts_with(queue + "-") && name.ends_with(".pdf")) ++count;
  }
  return count;
}

class BrokerIntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* out = std::getenv("PRINT_AGENT_CUPS_OUT");
    const char* port = std::getenv("PRINT_AGENT_TEST_MQTT_PORT");
    // A missing service skips the tests on a developer's machine but fails them in CI, where a
    // skip would go unnoticed. Either way SetUp returns and the test body does not run.
    if (std::getenv("CUPS_SERVER") == nullptr || out == nullptr || port == nullptr) {
      if (std::getenv("CI") != nullptr) {
        FAIL() << "the test script's cupsd or mosquitto is missing";
      }
      GTEST_SKIP() << "no private cupsd and mosquitto (run through scripts/test.sh)";
    }
    out_ = out;
    brokerPort_ = static_cast<std::uint16_t>(std::atoi(port));
    // Each test its own station, so that no session or retained message of another leaks in.
    static int count = 0;
    // The process id separates runs that share a broker, and the counter separates tests within
    // one process. The second test of process 4711 gets "till-4711-2".
    station_ = "till-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
    base_ = std::string(kPrefix) + "/" + station_ + "/";
    writeSettings(json{{"Url", "mqtt://127.0.0.1:" + std::to_string(brokerPort_)},
                       {"Station", station_},
                       {"TopicPrefix", kPrefix}});
    server_ = std::make_unique<MqttTestClient>(brokerPort_);
    ASSERT_TRUE(server_->connected());
  }

  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp and after a test that stopped the agent
    // itself, so there may be no agent here.
    if (agent_) {
      EXPECT_EQ(agent_->stop(), 0);
    }
  }

  // Replaces the whole settings file, so it must run before startAgent for the agent to start with
  // it. Jobs of type "receipt" go to the queue "Label" and those of type "office" to "Office",
  // which is why the tests look for output files named "Office-...".
  void writeSettings(const json& broker) {
    const json settings = {{"ServerPort", freeTcpPort()},
                           {"Printers",
                            {{"receipt", {{"Name", "Label"}}},
                             {"office", {{"Name", "Office"}, {"PaperSize", {80.0, 200.0}}}}}},
                           {"Broker", broker}};
    std::ofstream(dir_ / "settings.json") << settings.dump();
  }

  // The session bus address names a socket that does not exist, which keeps the agent away from
  // the desktop session of whoever runs the tests. Pass false where the agent is not expected to
  // connect, as the wait would fail after 20 s.
  void startAgent(bool waitConnected = true) {
    agent_ = std::make_unique<AgentProcess>(
        std::vector<std::string>{"--headless", "--settings", (dir_ / "settings.json").string()},
        std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
    if (waitConnected) {
      ASSERT_TRUE(agent_->waitForLine("Connected to 127.0.0.1 as " + station_, 20s));
    }
  }

  // The exit code 0 shows an orderly end. The reset keeps TearDown from stopping the same agent
  // again.
  void stopAgent() {
    ASSERT_TRUE(agent_);
    EXPECT_EQ(agent_->stop(), 0);
    agent_.reset();
  }

  // With correlation data the request also names a response topic, and the tests read its events
  // from "replies/" plus the station. Without it neither property is set, and the events are read
  // from the station's own events topic. The expiry is the MQTT message's own, in seconds, which
  // the broker counts down while the station is away.
  bool publishRequest(json request, const std::string& correlation = {},
                      std::optional<std::uint32_t> expiry = {}) {
    MqttMessage message;
    message.topic = base_ + "requests";
    message.payload = request.dump();
    message.responseTopic = correlation.empty() ? std::string() : "replies/" + station_;
    if (!correlation.empty()) message.correlationData = correlation;
    message.expiryInterval = expiry;
    return server_->publish(message);
  }

  // The url reappears as the title of the printed job: id "one" gives "title=mqtt-one" in the
  // backend's text file.
  static json submit(const std::string& id, const std::string& type = "office") {
    return {{"op", "submit"},
            {"id", id},
            {"type", type},
            {"url", "mqtt-" + id},
            {"document", encodeBase64(makeTestPdf(1, 595, 842))}};
  }

  // Events (payload with the correlation data as "_correlation") until `id` ends; at most 50.
  std::vector<json> eventsUntilEnd(const std::string& id, std::chrono::milliseconds timeout = 30s) {
    std::vector<json> events;
    // The limit counts messages of other jobs too, and the timeout applies to each message rather
    // than to the whole loop. If no ending comes, the events read so far are returned and the
    // caller's checks show what is missing.
    for (int i = 0; i < 50; ++i) {
      const auto message = server_->next(timeout);
      if (!message) break;
      json event = json::parse(message->payload, nullptr, false);
      if (message->correlationData) event["_correlation"] = *message->correlationData;
      // An event without an id reads as null here, so it is skipped like one of another job.
      if (event["id"] != id) continue;
      events.push_back(event);
      if (isEnding(event.value("state", ""))) break;
    }
    return events;
  }

  static std::vector<std::string> states(const std::vector<json>& events) {
    std::vector<std::string> names;
    for (const json& event : events) {
      // Progress events are dropped so that the remaining states can be compared exactly, however
      // many of them arrive.
      if (event["state"] != "printing") names.push_back(event["state"]);
    }
    return names;
  }

  // Members are destroyed in reverse order: the agent goes first, then the client, and the
  // directory with the settings last.
  TempDir dir_;
  fs::path out_;
  std::uint16_t brokerPort_ = 0;
  std::string station_;
  std::string base_;
  std::unique_ptr<MqttTestClient> server_;
  std::unique_ptr<AgentProcess> agent_;
};

TEST_F(BrokerIntakeTest, AJobPrintsAndItsEventsCarryTheCorrelationData) {
  ASSERT_TRUE(server_->subscribe("replies/" + station_));
  startAgent();
  ASSERT_TRUE(publishRequest(submit("one"), "corr-1"));
  const std::vector<json> events = eventsUntilEnd("one");
  EXPECT_EQ(states(events),
            (std::vector<std::string>{"accepted", "laidOut", "queued", "completed"}))
      << json(events).dump();
  for (const json& event : events) EXPECT_EQ(event["_correlation"], "corr-1") << event.dump();
  // In the expected order the third event is "queued". Its cupsJobId names the backend's file, so
  // job 7 is looked up as "Office-7.txt".
  ASSERT_GE(events.size(), 3u);
  const fs::path output =
      out_ / ("Office-" + std::to_string(events[2].value("cupsJobId", 0)) + ".txt");
  // Another process writes the file, so it is polled for up to 5 s, 100 times 50 ms.
  for (int i = 0; i < 100 && !fs::exists(output); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_NE(readFile(output).find("title=mqtt-one"), std::string::npos);

  // The document as the payload's bytes, the job's fields in user properties.
  MqttMessage raw;
  raw.topic = base_ + "requests";
  raw.payload = makeTestPdf(1, 288, 432);
  raw.contentType = "application/pdf";
  raw.responseTopic = "replies/" + station_;
  raw.correlationData = "corr-2";
  // User properties are text, so the number of copies travels as "2" and the agent has to convert
  // it.
  raw.userProperties = {{"id", "bytes"}, {"type", "receipt"}, {"copies", "2"}};
  ASSERT_TRUE(server_->publish(raw));
  const std::vector<json> rawEvents = eventsUntilEnd("bytes");
  ASSERT_FALSE(rawEvents.empty());
  EXPECT_EQ(rawEvents.back()["state"], "completed") << json(rawEvents).dump();
  EXPECT_EQ(rawEvents.back()["_correlation"], "corr-2");
}

TEST_F(BrokerIntakeTest, JobsPublishedWhileTheStationIsOffPrintInOrderUnlessExpired) {
  ASSERT_TRUE(server_->subscribe(base_ + "events"));
  // The first start makes the station's session at the broker; it lives on while it is off.
  startAgent();
  stopAgent();
  ASSERT_TRUE(publishRequest(submit("first")));
  ASSERT_TRUE(publishRequest(submit("stale"), {}, 1));  // its message expires after 1 s
  ASSERT_TRUE(publishRequest(submit("second")));
  // Longer than the 1 s expiry of "stale", so the broker has discarded that message before the
  // station returns.
  std::this_thread::sleep_for(2500ms);
  startAgent();

  std::vector<std::string> order;
  std::map<std::string, std::string> endings;
  // Ends once two different jobs have ended. The map is keyed by id, so a repeated ending of one
  // job does not count as the second.
  for (int i = 0; i < 40 && endings.size() < 2; ++i) {
    const auto message = server_->next(30s);
    if (!message) break;
    const json event = json::parse(message->payload, nullptr, false);
    const std::string id = event.value("id", "");
    // The order is taken from the "accepted" events, since it is the order of intake that must
    // match the order of publishing.
    if (event["state"] == "accepted") order.push_back(id);
    if (isEnding(event.value("state", ""))) endings[id] = event["state"];
  }
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(endings,
            (std::map<std::string, std::string>{{"first", "completed"}, {"second", "completed"}}));
  EXPECT_FALSE(server_->next(1s)) << "nothing about the expired job";
}

TEST_F(BrokerIntakeTest, AJobDeliveredAgainIsNotPrintedTwiceAndItsLastEventIsSentAgain) {
  ASSERT_TRUE(server_->subscribe("replies/" + station_));
  startAgent();
  ASSERT_TRUE(publishRequest(submit("dup"), "first-try"));
  const std::vector<json> events = eventsUntilEnd("dup");
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back()["state"], "completed");
  // Gives the backend time to finish its file, so that the count below is a settled baseline for
  // the comparison at the end.
  std::this_thread::sleep_for(500ms);
  const std::size_t printed = outputCount(out_, "Office");

  // Again, and again after a restart: the ids taken are kept across restarts.
  for (const std::string correlation : {"second-try", "after-restart"}) {
    if (correlation == "after-restart") {
      stopAgent();
      startAgent();
    }
    ASSERT_TRUE(publishRequest(submit("dup"), correlation));
    // One message must come back: the job's last event, carrying the correlation data of the new
    // request and not "first-try" from the original one.
    const auto answer = server_->next(20s);
    ASSERT_TRUE(answer) << correlation;
    const json event = json::parse(answer->payload, nullptr, false);
    EXPECT_EQ(event["state"], "completed") << event.dump();
    EXPECT_EQ(answer->correlationData, correlation);
    EXPECT_FALSE(server_->next(1s)) << "only the last event is sent again";
  }
  EXPECT_EQ(outputCount(out_, "Office"), printed);
}

TEST_F(BrokerIntakeTest, RefusalsAreThoseOfTheJobEndpoint) {
  ASSERT_TRUE(server_->subscribe("replies/" + station_));
  startAgent();
  // The expected event is compared as a whole, so an extra or missing field fails the case. A
  // request whose job is turned down gets a "job" event with its id and the state "refused". An
  // undecodable payload, or a cancel that matches no job, gets an "error" event without an id.
  struct Case {
    std::string payload;
    json expected;
  };
  json unknownType = submit("u1", "nosuch");
  const std::vector<Case> cases = {
      {unknownType.dump(),
       {{"event", "job"},
        {"id", "u1"},
        {"state", "refused"},
        {"message", "No matched printer: nosuch"}}},
      {"not json", {{"event", "error"}, {"message", "Could not decode request"}}},
      {R"({"op":"cancel","id":"nobody"})",
       {{"event", "error"}, {"message", "No unfinished job has the id nobody"}}},
      {R"({"op":"submit","id":"c0","type":"office","document":"AAAA","copies":0})",
       {{"event", "job"},
        {"id", "c0"},
        {"state", "refused"},
        {"message", "copies must be a whole number from 1 to 999"}}},
      // Only a raw ESC/POS printer has a cash drawer the agent can open.
      {R"({"op":"kickDrawer","id":"k1","type":"office"})",
       {{"event", "job"},
        {"id", "k1"},
        {"state", "refused"},
        {"message", "Not a raw ESC/POS printer: office"}}},
      {R"({"op":"submit","id":"k2","type":"office","document":"AAAA","kickDrawer":true})",
       {{"event", "job"},
        {"id", "k2"},
        {"state", "refused"},
        {"message", "Not a raw ESC/POS printer: office"}}},
  };
  // Each answer is awaited before the next request is published, so answers and cases stay paired.
  // Even the payload that is not JSON is answered with its correlation data, because that travels
  // in the message's properties.
  for (const Case& c : cases) {
    MqttMessage message;
    message.topic = base_ + "requests";
    message.payload = c.payload;
    message.responseTopic = "replies/" + station_;
    message.correlationData = "refusal";
    ASSERT_TRUE(server_->publish(message));
    const auto answer = server_->next(20s);
    ASSERT_TRUE(answer) << c.payload;
    EXPECT_EQ(json::parse(answer->payload, nullptr, false), c.expected) << c.payload;
    EXPECT_EQ(answer->correlationData, "refusal");
  }
}

TEST_F(BrokerIntakeTest, StatusAndPrintersAreRetainedAndTheStationGoesOfflineWhenItStops) {
  startAgent();
  // This client subscribes only after the agent has connected, so what it receives at once must be
  // what the broker retained.
  MqttTestClient watcher(brokerPort_);
  ASSERT_TRUE(watcher.subscribe(base_ + "status"));
  auto status = watcher.next(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->payload, "online");
  EXPECT_TRUE(status->retain);

  ASSERT_TRUE(watcher.subscribe(base_ + "printers"));
  std::optional<MqttMessage> printers = watcher.next(10s);
  ASSERT_TRUE(printers) << "the printers' readiness is retained";
  const json readiness = json::parse(printers->payload, nullptr, false);
  EXPECT_EQ(readiness["event"], "printers") << readiness.dump();
  std::set<std::string> types;
  for (const json& printer : readiness["printers"]) types.insert(printer["type"]);
  // Compared as a set, because the order in which the printers are listed does not matter.
  EXPECT_EQ(types, (std::set<std::string>{"office", "receipt"}));

  // The watcher stays subscribed across the stop, so the next message it reads is the change to
  // "offline".
  stopAgent();
  status = watcher.next(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->payload, "offline");
}

TEST_F(BrokerIntakeTest, TheConnectionsStatusIsReportedOnceNotOnEveryRetry) {
  const char* authPort = std::getenv("PRINT_AGENT_TEST_MQTT_AUTH_PORT");
  const char* tlsPort = std::getenv("PRINT_AGENT_TEST_MQTT_TLS_PORT");
  const char* ca = std::getenv("PRINT_AGENT_TEST_MQTT_CA");
  ASSERT_TRUE(authPort && tlsPort && ca);
  // A port that was just found free, so that connecting to it is refused.
  const std::string closedPort = std::to_string(freeTcpPort());
  struct Case {
    std::string name;
    json broker;  // the "Broker" setting without the station and prefix
    std::string password;
    int passwordMode;
    std::string expected;  // STATION stands for the station
  };
  const std::vector<Case> cases = {
      {"wrong password",
       {{"Url", std::string("mqtt://127.0.0.1:") + authPort}, {"Username", "till"}},
       "not-the-password",
       0600,
       "Not connected to 127.0.0.1 as STATION: wrong user name or password"},
      {"password file others can read",
       {{"Url", std::string("mqtt://127.0.0.1:") + authPort}, {"Username", "till"}},
       "till-secret",
       0644,
       "must be readable by its owner alone"},
      {"nothing listens",
       {{"Url", "mqtt://127.0.0.1:" + closedPort}},
       "",
       0600,
       "Not connected to 127.0.0.1 as STATION: unreachable (Connection refused)"},
      {"broker's certificate not trusted",
       {{"Url", std::string("mqtts://127.0.0.1:") + tlsPort}},
       "",
       0600,
       "Not connected to 127.0.0.1 as STATION: TLS failed"},
      {"TLS with the broker's CA",
       {{"Url", std::string("mqtts://127.0.0.1:") + tlsPort}, {"CaFile", ca}},
       "",
       0600,
       "Connected to 127.0.0.1 as STATION"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json broker = c.broker;
    broker["Station"] = station_;
    broker["TopicPrefix"] = kPrefix;
    if (!c.password.empty()) {
      const fs::path passwordFile = dir_ / "password";
      std::ofstream(passwordFile, std::ios::trunc) << c.password << "\n";
      ::chmod(passwordFile.c_str(), static_cast<mode_t>(c.passwordMode));
      broker["PasswordFile"] = passwordFile.string();
    }
    writeSettings(broker);
    // Most cases never connect, so the start does not wait for the connected line; the expected
    // line is awaited below instead.
    startAgent(false);
    std::string expected = c.expected;
    // The station's name is known only at run time, so the table holds a placeholder of 7
    // characters. The password file case has none and is searched for as it stands.
    if (const auto at = expected.find("STATION"); at != std::string::npos) {
      expected.replace(at, 7, station_);
    }
    ASSERT_TRUE(agent_->waitForLine(expected, 20s));
    // Retries after about 1 and 2 s: still one line.
    std::this_thread::sleep_for(3500ms);
    std::size_t reported = 0;
    for (const std::string& line : agent_->lines()) {
      // Adds 1 for each line that holds the expected text, over all the lines the agent has
      // printed so far.
      reported += line.find(expected) != std::string::npos;
      if (!c.password.empty()) {
        EXPECT_EQ(line.find(c.password), std::string::npos) << "the password is never printed";
      }
    }
    EXPECT_EQ(reported, 1u);
    // "print-agent broker" shows the running agent's status.
    const Finished shown = runAgent({"broker", "--settings", (dir_ / "settings.json").string()});
    EXPECT_NE(shown.out.find(expected), std::string::npos) << shown.out;
    stopAgent();
  }
}

}  // namespace
}  // namespace printagent::test
