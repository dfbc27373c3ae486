// SPDX-License-Identifier: Apache-2.0
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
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
using namespace std::chrono_literals;

// Compared byte for byte with the server's reply. The "B" at its end is the type sent in kJob, so
// the two constants have to change together.
constexpr char kNoPrinter[] = R"({"status":1,"message":"No matched printer: B"})";
constexpr char kJob[] = R"({"type":"B","url":"doc.pdf","fileContent":"JVBERi0="})";

// A server on a free port with no printer: every job is answered "No matched printer".
class ServerLimitsTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which server_->port() then tells. A failed ASSERT
  // leaves only this function and not the test that called it. A further call replaces server_, so
  // tests that launch in a loop stop the old server first.
  void launch(ServerOptions options) {
    auto environment = std::make_shared<ServerEnvironment>();
    environment->options = std::move(options);
    environment->notifications = nullptr;
    auto launched = LaunchContext::launch(0, std::move(environment));
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<LaunchContext>>(launched));
    server_ = std::get<std::shared_ptr<LaunchContext>>(std::move(launched));
  }

  // Needs launch() to have run, as it reads the port from server_. A failed connection is recorded
  // by EXPECT, and the client is returned all the same.
  std::unique_ptr<WebSocketTestClient> connect(const std::string& host = "127.0.0.1") {
    auto client = std::make_unique<WebSocketTestClient>();
    EXPECT_TRUE(client->connect(host, server_->port()));
    return client;
  }

  // Sends a job and reads its reply, answering the server's pings on the way.
  static bool answersJobs(WebSocketTestClient& client) {
    if (!client.sendText(kJob)) return false;
    auto frame = client.readFrame();
    // A ping may come in ahead of the reply when a test uses a short ping interval. It is answered
    // with its own payload, as the protocol demands, and the next frame is read.
    while (frame && frame->opcode == ws::kPing) {
      if (!client.sendFrame(ws::kPong, frame->payload)) return false;
      frame = client.readFrame();
    }
    return frame && frame->opcode == ws::kText && frame->payload == kNoPrinter;
  }

  // The close frame that ends a connection with `status`, as its 4 bytes.
  static std::string closeFrame(std::uint16_t status) {
    // 0x88 is a final frame with the close opcode and 0x02 its payload length, without a mask bit.
    // The status follows with its high byte first: 1008 is 0x03F0, so the frame is 88 02 03 F0.
    return std::string{'\x88', '\x02', static_cast<char>(status >> 8),
                       static_cast<char>(status & 0xFF)};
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
  // An empty list lets everyone in, with or without an Origin. With a list the whole origin must
  // match apart from case: another port, a listed host that is only the start of a longer name,
  // "null" and a missing header are all refused.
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
      // A 101 alone would not show that a session is running behind it, so a job is sent through
      // it as well.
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
  // 60 KiB leaves room below the limit for the request line and the other headers. 65 KiB is past
  // it with this one value, and 200 KiB shows that a much longer header still gets an answer that
  // can be read.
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
  // 2000 lines of 45 characters make 90,000 bytes, well past 65,536, though each line by itself is
  // tiny.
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
  // The system completes the TCP connection before the server decides, so connect() succeeds here
  // and only the close that follows shows the refusal.
  EXPECT_TRUE(refused->waitForPeerClose());
  for (auto& session : sessions) EXPECT_TRUE(answersJobs(*session));

  // A place that frees up is taken again.
  sessions.front()->close();
  // The closed client has to leave the list, since the last loop expects an answer from every
  // session still in it.
  sessions.erase(sessions.begin());
  bool accepted = false;
  // The server notices the closed connection in its own time, so a first try may still be refused.
  // 100 tries with 20 ms between them allow about two seconds. Each client ends with its round and
  // doesn't hold a place against the next try.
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
  // The text is copied into found before the list is freed, so nothing points into the list
  // afterwards.
  for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
    // An interface may have no address at all, so the null check has to come before the family is
    // read.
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
    // An empty choice leaves the option untouched, so the first round tests the default itself,
    // which is expected to act like true.
    if (choice) options.loopbackOnly = *choice;
    const bool loopbackOnly = choice.value_or(true);
    launch(options);
    auto local = connect("127.0.0.1");
    auto answer = local->upgrade();
    ASSERT_TRUE(answer && answer->status == 101);
    EXPECT_TRUE(answersJobs(*local));
    WebSocketTestClient v6;
    // A machine may have no IPv6 loopback, so a failed connection is no error here; only one that
    // succeeds must be served.
    if (v6.connect("::1", server_->port())) {
      auto v6Answer = v6.upgrade();
      EXPECT_TRUE(v6Answer && v6Answer->status == 101);
    }
    if (outside) {
      WebSocketTestClient remote;
      // Here the connection itself must fail when only loopback is listened on, unlike the limits
      // on connections, which close it after it was made.
      EXPECT_EQ(remote.connect(*outside, server_->port()), !loopbackOnly) << *outside;
    }
    server_->stop();
  }
}

// With every interface listening, one host of the network has a share of the connections:
// past it its new connections are closed at once, while it keeps those it has and this
// computer is served.
TEST_F(ServerLimitsTest, OneHostOfTheNetworkHasAShareOfTheConnections) {
  const auto outside = outsideAddress();
  if (!outside) GTEST_SKIP() << "no address but loopback";
  ServerOptions options;
  options.loopbackOnly = false;
  options.maxConnectionsPerPeer = 3;
  launch(options);
  std::vector<std::unique_ptr<WebSocketTestClient>> held;
  for (int i = 0; i < 3; ++i) {
    // A connection to the machine's own outside address also comes from that address, so this
    // computer can play the part of another host in the network.
    held.push_back(connect(*outside));
    auto answer = held.back()->upgrade();
    ASSERT_TRUE(answer && answer->status == 101);
  }
  auto refused = connect(*outside);
  EXPECT_FALSE(refused->upgrade()) << "closed without an answer";
  // The loopback client is a fourth connection while three are held, so it is served only if this
  // computer isn't counted in that host's share.
  auto local = connect("127.0.0.1");
  ASSERT_TRUE(local->upgrade());
  EXPECT_TRUE(answersJobs(*local));
  EXPECT_TRUE(answersJobs(*held.front()));

  // A place given back can be taken again.
  held.pop_back();
  std::optional<test::HttpResponse> answer;
  for (int i = 0; i < 100 && !(answer && answer->status == 101); ++i) {
    auto again = connect(*outside);
    answer = again->upgrade();
    // An accepted client is moved into held and so outlives the round; a refused one is dropped
    // before the next try.
    if (answer && answer->status == 101)
      held.push_back(std::move(again));
    else
      std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(answer && answer->status == 101);
}

TEST_F(ServerLimitsTest, RequestNotCompleteInTimeGets408AndTheConnectionCloses) {
  ServerOptions options;
  options.requestTimeout = 300ms;
  launch(options);
  struct Case {
    const char* name;
    std::vector<std::string> sent;  // each a write; the last request stays unfinished
  };
  const Case cases[] = {
      {"nothing sent", {}},
      {"request line only", {"GET /printer HTTP/1.1\r\n"}},
      {"headers without their end", {"GET /other HTTP/1.1\r\nHost: localhost\r\nX-A: 1"}},
      {"idle after an answered request", {WebSocketTestClient::makeGet("/other")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto slow = connect();
    for (const std::string& bytes : c.sent) ASSERT_TRUE(slow->sendRaw(bytes));
    // Only the last case sends a complete request, which ends in an empty line. Its 404 has to be
    // read first, or it would be taken for the 408 expected below. The lone request line ends in a
    // single line break and doesn't match.
    if (!c.sent.empty() && c.sent.back().ends_with("\r\n\r\n")) {
      auto first = slow->readHttpResponse();
      ASSERT_TRUE(first);
      EXPECT_EQ(first->status, 404);
    }
    // Another client is served while this one keeps the server waiting.
    auto other = connect();
    ASSERT_TRUE(other->upgrade());
    EXPECT_TRUE(answersJobs(*other));

    // Even a connection that never sent a byte gets a full HTTP answer before it is closed.
    auto answer = slow->readHttpResponse();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 408);
    EXPECT_EQ(answer->reason, "Request Timeout");
    EXPECT_EQ(answer->header("Connection"), "close");
    EXPECT_TRUE(slow->waitForPeerClose());
  }
}

TEST_F(ServerLimitsTest, SilentConnectionsPastTheLimitDoNotKeepANewClientOut) {
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < 2048) {
    // The server runs in this process, so both ends of its connections use up descriptors. A
    // process may raise its soft limit as far as the hard one, hence the minimum of the two.
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 2048);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  }
  // 1,100 sockets on this side and up to 64 on the server's come to 1,164; the rest is room for
  // what the process has open besides.
  if (files.rlim_cur < 1400) GTEST_SKIP() << "cannot open enough descriptors";

  ServerOptions options;
  options.maxConnections = 64;
  options.requestTimeout = 500ms;
  options.lingerTimeout = 200ms;
  launch(options);
  // 1,100 connections that never send a byte: the server holds 64 until their time is up and
  // closes the others at once. They all stay open on this side.
  struct Silent {
    std::vector<int> fds;
    // A failed ASSERT returns from the test in the middle of the loop, and the destructor still
    // closes every socket opened until then.
    ~Silent() {
      for (int fd : fds) ::close(fd);
    }
  } silent;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server_->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 1100; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0) << i;
    silent.fds.push_back(fd);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << i;
  }
  bool served = false;
  // A place opens only when a silent connection runs out of its 500 ms, so early tries are
  // expected to fail. 200 tries with 50 ms between them allow at least ten seconds.
  for (int attempt = 0; attempt < 200 && !served; ++attempt) {
    WebSocketTestClient client;
    served =
        client.connect("127.0.0.1", server_->port()) && client.upgrade() && answersJobs(client);
    if (!served) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(served);
  EXPECT_LE(server_->openConnections(), options.maxConnections);
}

TEST_F(ServerLimitsTest, MessageThatStopsArrivingIsClosedWith1008) {
  ServerOptions options;
  options.messageStallTimeout = 300ms;
  launch(options);
  const std::string whole = WebSocketTestClient::encodeFrame(ws::kText, kJob);
  struct Case {
    const char* name;
    std::string sent;
  };
  // Three depths at which a message can stop: between whole frames, inside a payload whose header
  // promises five bytes more than come, and after the first header byte, before the length is
  // known.
  const Case cases[] = {
      {"first fragment, no final one", WebSocketTestClient::encodeFrame(ws::kText, kJob, false)},
      {"frame cut in its payload", whole.substr(0, whole.size() - 5)},
      {"frame header cut short", whole.substr(0, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stalled = connect();
    ASSERT_TRUE(stalled->upgrade());
    ASSERT_TRUE(stalled->sendRaw(c.sent));
    auto other = connect();
    ASSERT_TRUE(other->upgrade());
    EXPECT_TRUE(answersJobs(*other));
    // Nothing else was sent since the handshake, so the close frame must be the very next four
    // bytes.
    EXPECT_EQ(stalled->readExactly(4), closeFrame(1008));
    EXPECT_TRUE(stalled->waitForPeerClose());
    // This client has been idle meanwhile, but between messages and not inside one, so the stall
    // timeout must leave it alone.
    EXPECT_TRUE(answersJobs(*other));
  }
}

TEST_F(ServerLimitsTest, IdleConnectionsArePingedAndThoseThatDoNotAnswerAreClosed) {
  ServerOptions options;
  options.pingInterval = 100ms;
  options.pingTimeout = 300ms;
  launch(options);
  auto live = connect();
  ASSERT_TRUE(live->upgrade());
  auto silent = connect();
  ASSERT_TRUE(silent->upgrade());

  // A page that answers stays connected through ping after ping, and is served.
  for (int i = 0; i < 5; ++i) {
    auto ping = live->readFrame();
    ASSERT_TRUE(ping) << i;
    EXPECT_EQ(ping->opcode, ws::kPing);
    EXPECT_TRUE(ping->fin);
    // Frames from a server must not be masked; only a client masks its own.
    EXPECT_FALSE(ping->masked);
    ASSERT_TRUE(live->sendFrame(ws::kPong, ping->payload));
  }
  EXPECT_TRUE(answersJobs(*live));

  // One that reads the ping and never answers is closed as gone away.
  auto ping = silent->readFrame();
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->opcode, ws::kPing);
  // The close frame has to follow the one ping directly: a second ping sent while the first is
  // unanswered would turn up in these four bytes. 1001 is the status for going away.
  EXPECT_EQ(silent->readExactly(4), closeFrame(1001));
  EXPECT_TRUE(silent->waitForPeerClose());
  EXPECT_TRUE(answersJobs(*live));
}

}  // namespace
}  // namespace printagent
