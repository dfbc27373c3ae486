// SPDX-License-Identifier: Apache-2.0
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "server/LaunchContext.h"
#include "server/ServerEnvironment.h"
#include "support/WebSocketTestClient.h"

namespace printagent {
namespace {

using test::WebSocketTestClient;
namespace ws = test::ws;

constexpr char kNoPrinter[] = R"({"status":1,"message":"No matched printer: B"})";
constexpr char kJob[] = R"({"type":"B","url":"doc.pdf","fileContent":"JVBERi0="})";

// A server on a free port with no printer: every job is answered "No matched printer".
class ServerLimitsTest : public ::testing::Test {
 protected:
  void launch(ServerOptions options) {
    auto environment = std::make_shared<ServerEnvironment>();
    environment->options = std::move(options);
    environment->notifications = nullptr;
    auto launched = LaunchContext::launch(0, std::move(environment));
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<LaunchContext>>(launched));
    server_ = std::get<std::shared_ptr<LaunchContext>>(std::move(launched));
  }

  std::unique_ptr<WebSocketTestClient> connect(const std::string& host = "127.0.0.1") {
    auto client = std::make_unique<WebSocketTestClient>();
    EXPECT_TRUE(client->connect(host, server_->port()));
    return client;
  }

  static bool answersJobs(WebSocketTestClient& client) {
    if (!client.sendText(kJob)) return false;
    auto frame = client.readFrame();
    return frame && frame->opcode == ws::kText && frame->payload == kNoPrinter;
  }

  std::shared_ptr<LaunchContext> server_;
};

TEST_F(ServerLimitsTest, AllowedOriginsDecideTheUpgrade) {
  struct Case {
    std::vector<std::string> allowed;
    std::vector<std::string> headers;
    int status;
  };
  const std::vector<std::string> shop = {"https://shop.example.com", "http://localhost:8080"};
  const Case cases[] = {
      {{}, {}, 101},
      {{}, {"Origin: https://anything.example"}, 101},
      {shop, {"Origin: https://shop.example.com"}, 101},
      {shop, {"Origin: HTTPS://Shop.Example.COM"}, 101},
      {shop, {"Origin: http://localhost:8080"}, 101},
      {shop, {"Origin: http://localhost:8081"}, 403},
      {shop, {"Origin: https://shop.example.com.evil.test"}, 403},
      {shop, {"Origin: null"}, 403},
      {shop, {}, 403},
  };
  for (const Case& c : cases) {
    ServerOptions options;
    options.allowedOrigins = c.allowed;
    launch(options);
    auto client = connect();
    auto answer = client->upgrade("/printer", c.headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << (c.headers.empty() ? "no Origin" : c.headers[0]);
    if (c.status == 101) {
      EXPECT_TRUE(answersJobs(*client));
    } else {
      EXPECT_EQ(answer->reason, "Forbidden");
      // Still plain HTTP: the next request on the connection is answered.
      auto next = client->request(WebSocketTestClient::makeGet("/other"));
      ASSERT_TRUE(next);
      EXPECT_EQ(next->status, 404);
    }
    server_->stop();
  }
}

TEST_F(ServerLimitsTest, HeadersPast64KiBAreRefusedWith431) {
  launch(ServerOptions{});
  struct Case {
    std::size_t valueSize;
    int status;
  };
  for (const Case c : {Case{60 * 1024, 101}, Case{65 * 1024, 431}, Case{200 * 1024, 431}}) {
    auto client = connect();
    auto answer = client->upgrade("/printer", {"X-Filler: " + std::string(c.valueSize, 'a')});
    ASSERT_TRUE(answer) << c.valueSize;
    EXPECT_EQ(answer->status, c.status) << c.valueSize;
    if (c.status == 431) {
      EXPECT_EQ(answer->reason, "Request Header Fields Too Large");
      EXPECT_TRUE(client->waitForPeerClose());
    } else {
      EXPECT_TRUE(answersJobs(*client));
    }
  }
  // Many small headers count together.
  std::vector<std::string> many(2000, "X-Some-Header: " + std::string(30, 'b'));
  auto client = connect();
  auto answer = client->upgrade("/printer", many);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 431);
}

TEST_F(ServerLimitsTest, ConnectionsPastTheLimitAreClosedAtOnce) {
  ServerOptions options;
  options.maxConnections = 3;
  launch(options);
  std::vector<std::unique_ptr<WebSocketTestClient>> sessions;
  for (int i = 0; i < 3; ++i) {
    sessions.push_back(connect());
    auto answer = sessions.back()->upgrade();
    ASSERT_TRUE(answer && answer->status == 101);
  }
  auto refused = connect();
  EXPECT_TRUE(refused->waitForPeerClose());
  for (auto& session : sessions) EXPECT_TRUE(answersJobs(*session));

  // A place that frees up is taken again.
  sessions.front()->close();
  sessions.erase(sessions.begin());
  bool accepted = false;
  for (int attempt = 0; attempt < 100 && !accepted; ++attempt) {
    auto client = connect();
    auto answer = client->upgrade();
    accepted = answer && answer->status == 101 && answersJobs(*client);
    if (!accepted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(accepted);
  for (auto& session : sessions) EXPECT_TRUE(answersJobs(*session));
}

// The machine's first address that is not a loopback one, or nothing.
std::optional<std::string> outsideAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (ntohl(address->sin_addr.s_addr) >> 24 == 127) continue;
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) found = text;
  }
  freeifaddrs(list);
  return found;
}

TEST_F(ServerLimitsTest, ListenAddressDecidesWhoCanConnect) {
  const auto outside = outsideAddress();
  // Default options first: only this computer may connect unless every interface is asked for.
  for (std::optional<bool> choice :
       {std::optional<bool>(), std::optional(false), std::optional(true)}) {
    ServerOptions options;
    if (choice) options.loopbackOnly = *choice;
    const bool loopbackOnly = choice.value_or(true);
    launch(options);
    auto local = connect("127.0.0.1");
    auto answer = local->upgrade();
    ASSERT_TRUE(answer && answer->status == 101);
    EXPECT_TRUE(answersJobs(*local));
    WebSocketTestClient v6;
    if (v6.connect("::1", server_->port())) {
      auto v6Answer = v6.upgrade();
      EXPECT_TRUE(v6Answer && v6Answer->status == 101);
    }
    if (outside) {
      WebSocketTestClient remote;
      EXPECT_EQ(remote.connect(*outside, server_->port()), !loopbackOnly) << *outside;
    }
    server_->stop();
  }
}

}  // namespace
}  // namespace printagent
