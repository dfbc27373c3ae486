// SPDX-License-Identifier: Apache-2.0
// The framing rules of an upgraded connection, on both endpoints of a real server: frames in,
// the frames the server answers with out, ending in its close code or a connection that is
// still open.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

struct Endpoint {
  const char* path;
  // The answer to a text message that is not a request.
  const char* notARequest;
};

const Endpoint kEndpoints[] = {
    {"/printer", R"({"status":1,"message":"Could not decode request"})"},
    {"/jobs", R"({"event":"error","message":"Could not decode request"})"},
};

struct Frame {
  std::uint8_t opcode;
  std::string payload;
  bool fin = true;
};

Frame textFirst(std::string payload) {
  return {ws::kText, std::move(payload), false};
}
Frame more(std::string payload) {
  return {ws::kContinuation, std::move(payload), false};
}
Frame last(std::string payload) {
  return {ws::kContinuation, std::move(payload), true};
}

std::string code(std::uint16_t status) {
  return std::string{static_cast<char>(status >> 8), static_cast<char>(status & 0xFF)};
}

// What the server sends: the endpoint's answer to a message, a pong, or a close frame.
struct Out {
  enum Kind { answer, pong, close } kind;
  std::string payload;  // the pong's payload; the close frame's status code
};

Out answer() {
  return {Out::answer, ""};
}
Out pong(std::string payload) {
  return {Out::pong, std::move(payload)};
}
Out closeWith(std::uint16_t status) {
  return {Out::close, code(status)};
}

struct Case {
  std::string name;
  std::vector<Frame> in;
  std::vector<Out> out;  // not ending in a close: the connection stays open
};

class WebSocketConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto launched = LaunchContext::launch(0, std::make_shared<ServerEnvironment>());
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<LaunchContext>>(launched));
    server_ = std::get<std::shared_ptr<LaunchContext>>(std::move(launched));
  }
  void TearDown() override { server_->stop(); }

  std::unique_ptr<WebSocketTestClient> session(const Endpoint& endpoint) {
    auto client = std::make_unique<WebSocketTestClient>();
    EXPECT_TRUE(client->connect("127.0.0.1", server_->port()));
    auto answer = client->upgrade(endpoint.path);
    EXPECT_TRUE(answer && answer->status == 101);
    if (std::string(endpoint.path) == "/jobs") {
      auto hello = client->readFrame();  // the job endpoint greets first
      EXPECT_TRUE(hello && hello->payload.find("\"hello\"") != std::string::npos);
    }
    return client;
  }

  // Sends the case's frames in one write and checks what comes back, on every endpoint.
  void run(const Case& c) {
    for (const Endpoint& endpoint : kEndpoints) {
      SCOPED_TRACE(c.name + " on " + endpoint.path);
      auto client = session(endpoint);
      std::string bytes;
      for (const Frame& frame : c.in) {
        bytes += WebSocketTestClient::encodeFrame(frame.opcode, frame.payload, frame.fin);
      }
      client->sendRaw(bytes);  // the server may close before it has taken everything
      expect(*client, endpoint, c.out);
    }
  }

  static void expect(WebSocketTestClient& client, const Endpoint& endpoint,
                     const std::vector<Out>& out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      SCOPED_TRACE("reply " + std::to_string(i));
      auto frame = client.readFrame();
      ASSERT_TRUE(frame);
      EXPECT_TRUE(frame->fin);
      switch (out[i].kind) {
        case Out::answer:
          EXPECT_EQ(frame->opcode, ws::kText);
          EXPECT_EQ(frame->payload, endpoint.notARequest);
          break;
        case Out::pong:
          EXPECT_EQ(frame->opcode, ws::kPong);
          EXPECT_EQ(frame->payload, out[i].payload);
          break;
        case Out::close:
          EXPECT_EQ(frame->opcode, ws::kClose);
          EXPECT_EQ(frame->payload, out[i].payload);
          break;
      }
    }
    if (!out.empty() && out.back().kind == Out::close) {
      EXPECT_TRUE(client.waitForPeerClose());
      return;
    }
    // Still open, with nothing else on its way.
    ASSERT_TRUE(client.sendFrame(ws::kPing, "still there"));
    auto frame = client.readFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->opcode, ws::kPong);
    EXPECT_EQ(frame->payload, "still there");
  }

  std::shared_ptr<LaunchContext> server_;
};

TEST_F(WebSocketConnectionTest, FailsFramesOutOfOrderWith1002) {
  const Case cases[] = {
      {"fragments around control frames",
       {Frame{ws::kPong, "unasked"}, textFirst("a"), Frame{ws::kPing, "1"}, more("b"),
        Frame{ws::kPong, "x"}, Frame{ws::kPing, "2"}, last("c")},
       {pong("1"), pong("2"), answer()}},
      {"empty fragments", {textFirst(""), more(""), last("")}, {answer()}},
      {"continuation with no message", {last("x")}, {closeWith(1002)}},
      {"unfinished continuation with no message", {more("x"), last("y")}, {closeWith(1002)}},
      {"continuation after a whole message",
       {Frame{ws::kText, "a"}, last("b")},
       {answer(), closeWith(1002)}},
      {"continuation after a fragmented message ended",
       {textFirst("a"), last("b"), last("c")},
       {answer(), closeWith(1002)}},
      {"text inside a fragmented text", {textFirst("a"), Frame{ws::kText, "b"}}, {closeWith(1002)}},
      {"text inside a fragmented text, after a ping",
       {textFirst("a"), Frame{ws::kPing, "p"}, textFirst("b"), last("c")},
       {pong("p"), closeWith(1002)}},
      {"binary inside a fragmented text",
       {textFirst("a"), Frame{ws::kBinary, "b"}},
       {closeWith(1002)}},
      {"text inside a fragmented binary",
       {Frame{ws::kBinary, "a", false}, Frame{ws::kText, "b"}},
       {closeWith(1002)}},
      {"close inside a fragmented message",
       {textFirst("a"), Frame{ws::kClose, code(1000)}},
       {closeWith(1000)}},
  };
  for (const Case& c : cases) run(c);
}

TEST_F(WebSocketConnectionTest, AnswersCloseFramesWithAStatusCode) {
  std::vector<Case> cases = {
      {"empty close", {Frame{ws::kClose, ""}}, {closeWith(1000)}},
      {"close with a reason",
       {Frame{ws::kClose, code(1000) + "bye \xE2\x82\xAC"}},
       {closeWith(1000)}},
      {"one-byte close", {Frame{ws::kClose, "\x03"}}, {closeWith(1002)}},
      {"reason that is not UTF-8",
       {Frame{ws::kClose, code(1000) + "\xCE\xBA\xED\xA0\x80"}},
       {closeWith(1007)}},
      {"reason cut inside a code point",
       {Frame{ws::kClose, code(1001) + "\xE2\x82"}},
       {closeWith(1007)}},
      {"invalid code with a bad reason",
       {Frame{ws::kClose, code(1004) + "\xFF"}},
       {closeWith(1002)}},
      {"reserved opcode 0x3", {Frame{0x3, "x"}}, {closeWith(1002)}},
      {"reserved opcode 0xB", {Frame{0xB, ""}}, {closeWith(1002)}},
  };
  for (std::uint16_t valid : {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 1012, 1013,
                              1014, 3000, 3999, 4000, 4999}) {
    cases.push_back({"code " + std::to_string(valid) + " is echoed",
                     {Frame{ws::kClose, code(valid)}},
                     {closeWith(valid)}});
  }
  for (std::uint16_t invalid :
       {0, 999, 1004, 1005, 1006, 1015, 1016, 1100, 2000, 2999, 5000, 65535}) {
    cases.push_back({"code " + std::to_string(invalid) + " is refused",
                     {Frame{ws::kClose, code(invalid)}},
                     {closeWith(1002)}});
  }
  for (const Case& c : cases) run(c);
}

// Byte sequences that are never UTF-8: each fails a text message, in one frame or cut after
// its first byte, and no answer comes.
struct NotUtf8 {
  const char* name;
  std::string bytes;
  bool firstByteBad;  // no valid text has this byte anywhere
};
const NotUtf8 kNotUtf8[] = {
    {"surrogate", "\xED\xA0\x80", false},
    {"overlong 2-byte form", "\xC0\xAF", true},
    {"overlong 3-byte form", "\xE0\x80\xAF", false},
    {"overlong 4-byte form", "\xF0\x80\x80\xAF", false},
    {"past U+10FFFF", "\xF4\x90\x80\x80", false},
    {"lead byte F5", "\xF5\x80\x80\x80", true},
    {"byte FF", "\xFF", true},
    {"stray continuation byte", "\x80", true},
    {"truncated at the message's end", "\xF0\x9D\x84", false},
};

TEST_F(WebSocketConnectionTest, FailsTextThatIsNotUtf8With1007) {
  std::vector<Case> cases;
  for (const NotUtf8& bad : kNotUtf8) {
    const std::string text = "ab" + bad.bytes;
    cases.push_back(
        {std::string(bad.name) + ", one frame", {Frame{ws::kText, text}}, {closeWith(1007)}});
    // The ping between the fragments is answered unless the first fragment already fails.
    std::vector<Out> out = {closeWith(1007)};
    if (!bad.firstByteBad) out.insert(out.begin(), pong("p"));
    cases.push_back({std::string(bad.name) + ", fragmented",
                     {textFirst(text.substr(0, 3)), Frame{ws::kPing, "p"}, last(text.substr(3))},
                     out});
  }
  for (const Case& c : cases) run(c);
}

TEST_F(WebSocketConnectionTest, TakesUtf8CutAtEveryByteAcrossFragments) {
  // 2-, 3- and 4-byte characters, U+10FFFF last.
  const std::string text = "a\xCE\xBA\xE2\x82\xAC\xF0\x9D\x84\x9E\xF4\x8F\xBF\xBFz";
  std::vector<Case> cases = {{"one frame", {Frame{ws::kText, text}}, {answer()}}};
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    cases.push_back({"cut at " + std::to_string(cut),
                     {textFirst(text.substr(0, cut)), last(text.substr(cut))},
                     {answer()}});
  }
  std::vector<Frame> bytes;
  for (char byte : text) bytes.push_back(more(std::string(1, byte)));
  bytes.front().opcode = ws::kText;
  bytes.push_back(last(""));
  cases.push_back({"one byte per fragment", bytes, {answer()}});
  for (const Case& c : cases) run(c);
}

// The failure comes at the first bad byte, before the rest of the message arrives: in a
// fragment that is not the last, and in a frame of which only a part has been sent.
TEST_F(WebSocketConnectionTest, FailsBadTextBeforeTheMessageEnds) {
  const std::string large = std::string(200'000, 'a') + "\xED\xA0\x80" + std::string(800'000, 'b');
  struct Partial {
    const char* name;
    std::string bytes;
  };
  const Partial partials[] = {
      {"bad fragment, message unfinished",
       WebSocketTestClient::encodeFrame(ws::kText, "ok", false) +
           WebSocketTestClient::encodeFrame(ws::kContinuation, "\xF4\x90\x80\x80", false)},
      {"first bytes of a short frame",
       WebSocketTestClient::encodeFrame(ws::kText, "ab\xC0\xAF" + std::string(100, 'c'))
           .substr(0, 12)},
      {"first 300 kB of a 1 MB frame",
       WebSocketTestClient::encodeFrame(ws::kText, large).substr(0, 300'000)},
  };
  for (const Endpoint& endpoint : kEndpoints) {
    for (const Partial& partial : partials) {
      SCOPED_TRACE(std::string(partial.name) + " on " + endpoint.path);
      auto client = session(endpoint);
      ASSERT_TRUE(client->sendRaw(partial.bytes));
      expect(*client, endpoint, {closeWith(1007)});
    }
  }
}

// A client that sends many requests before it reads any answer fills the server's socket: the
// answers that no longer fit go out later, partly or wholly, and still arrive whole and in
// order, every one of them.
TEST_F(WebSocketConnectionTest, AnswersThatFillTheSocketArriveWholeAndInOrder) {
  constexpr std::size_t kRequests = 2'000;  // each answer repeats the 10 kB type
  const std::string type(10'000, 't');
  const std::string request = WebSocketTestClient::encodeFrame(
      ws::kText, R"({"type":")" + type + R"(","url":"u","fileContent":""})");
  const std::string expected = R"({"status":1,"message":"No matched printer: )" + type + R"("})";
  std::string requests;
  for (std::size_t i = 0; i < kRequests; ++i) requests += request;
  auto client = session(kEndpoints[0]);
  std::size_t sent = 0;
  std::size_t answered = 0;
  while (answered < kRequests) {
    if (sent < requests.size()) {
      sent +=
          client->sendSome(std::string_view(requests).substr(sent), std::chrono::milliseconds(50));
    }
    // Answers are read only after a pause in sending: meanwhile they pile up at the server.
    while (answered < kRequests) {
      const bool owed = answered < sent / request.size();
      auto frame = client->readFrame(std::chrono::milliseconds(owed ? 5000 : 50));
      if (!frame) break;
      ASSERT_EQ(frame->opcode, ws::kText);
      ASSERT_TRUE(frame->fin);
      ASSERT_EQ(frame->payload, expected) << "answer " << answered;
      ++answered;
      if (sent < requests.size() && answered % 500 == 0) break;
    }
    ASSERT_FALSE(client->peerClosed());
  }
  expect(*client, kEndpoints[0], {});
}

// A server whose WebSocket connections all share one worker thread; null when it cannot start.
std::shared_ptr<LaunchContext> launchWithOneWorker() {
  auto environment = std::make_shared<ServerEnvironment>();
  environment->options.workerThreads = 1;
  auto launched = LaunchContext::launch(0, environment);
  auto* server = std::get_if<std::shared_ptr<LaunchContext>>(&launched);
  return server ? *server : nullptr;
}

// Many clients on one worker thread, each waiting for its answer before it sends again (each
// round of the thread's loop serves every connection that has a message): every answer arrives
// in order; a client that closes gets its close answered; when the server stops, each client
// still sending gets the answers to what it sent and then 1001.
TEST_F(WebSocketConnectionTest, ClientsServedInTurnGetTheirAnswersInOrderAndCloseCleanly) {
  auto server = launchWithOneWorker();
  ASSERT_TRUE(server);

  constexpr int kClients = 16;
  constexpr int kBeforeClose = 150;  // exchanges of a client that closes by itself
  std::vector<std::unique_ptr<WebSocketTestClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<WebSocketTestClient>());
    ASSERT_TRUE(clients.back()->connect("127.0.0.1", server->port()));
    auto answer = clients.back()->upgrade("/printer");
    ASSERT_TRUE(answer && answer->status == 101);
  }
  std::vector<std::atomic<int>> answered(kClients);
  std::vector<std::atomic<bool>> finished(kClients);
  std::vector<std::string> faults(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      struct Finish {
        std::atomic<bool>& flag;
        ~Finish() { flag = true; }
      } finish{finished[i]};
      WebSocketTestClient& client = *clients[i];
      const bool closes = i % 2 == 1;
      for (int n = 0;; ++n) {
        if (closes && n == kBeforeClose + i) {
          client.sendFrame(ws::kClose, code(1000));
          auto frame = client.readFrame();
          if (!frame || frame->opcode != ws::kClose || frame->payload != code(1000)) {
            faults[i] = "no close answer";
          } else if (!client.waitForPeerClose()) {
            faults[i] = "not closed";
          }
          return;
        }
        const std::string type = "c" + std::to_string(i) + "-" + std::to_string(n);
        if (!client.sendText(R"({"type":")" + type + R"(","url":"u","fileContent":""})")) {
          faults[i] = "send failed";
          return;
        }
        auto frame = client.readFrame();
        if (frame && frame->opcode == ws::kClose && !closes) {
          // The server stops: the last request may be cut off, never answered wrongly.
          if (frame->payload != code(1001)) faults[i] = "close without 1001";
          if (!client.waitForPeerClose()) faults[i] = "not closed after 1001";
          return;
        }
        const std::string expected =
            R"({"status":1,"message":"No matched printer: )" + type + R"("})";
        if (!frame || frame->opcode != ws::kText || frame->payload != expected) {
          faults[i] = "answer " + std::to_string(n) + ": " + (frame ? frame->payload : "none");
          return;
        }
        answered[i] = n + 1;
      }
    });
  }
  // The server stops once every closer is done and every other client has been served as often
  // as the closers were (or has given up on a fault, reported below).
  const auto readyToStop = [&] {
    for (int i = 0; i < kClients; ++i) {
      const bool closes = i % 2 == 1;
      if (!finished[i] && (closes || answered[i] < kBeforeClose)) return false;
    }
    return true;
  };
  while (!readyToStop()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  server->stop();
  EXPECT_FALSE(server->wait());
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    EXPECT_EQ(faults[i], "");
    EXPECT_GE(answered[i].load(), kBeforeClose);
  }
}

// A client that sends without a pause always has input waiting at the server (here unasked
// pongs, which the server reads away quicker than anything else); it does not keep the one
// worker thread from another client, whose exchanges go on while the first keeps sending.
TEST_F(WebSocketConnectionTest, AClientThatNeverPausesLeavesTheThreadToOthersInTurn) {
  auto server = launchWithOneWorker();
  ASSERT_TRUE(server);

  // The flooding client on a plain socket, its sending on a thread of its own.
  const int flooder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(flooder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(flooder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string upgrade =
      "GET /printer HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n\r\n";
  ASSERT_EQ(::send(flooder, upgrade.data(), upgrade.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(upgrade.size()));
  std::string head;
  char byte;
  while (head.find("\r\n\r\n") == std::string::npos && ::recv(flooder, &byte, 1, 0) == 1) {
    head += byte;
  }
  ASSERT_EQ(head.rfind("HTTP/1.1 101", 0), 0u) << head;

  std::string burst;
  for (int i = 0; i < 10'000; ++i) burst += WebSocketTestClient::encodeFrame(ws::kPong, "");
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> flooded{0};
  std::thread sender([&] {
    while (!stop) {
      const ssize_t sent = ::send(flooder, burst.data(), burst.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      flooded += static_cast<std::size_t>(sent);
    }
  });
  // The flood is under way (the server reads it as fast as it can) before the other client
  // starts, and goes on until that one is done.
  while (flooded < 4 * burst.size()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const std::size_t floodedBefore = flooded;
  WebSocketTestClient client;
  ASSERT_TRUE(client.connect("127.0.0.1", server->port()));
  auto answer = client.upgrade("/printer");
  ASSERT_TRUE(answer && answer->status == 101);
  for (int n = 0; n < 20; ++n) {
    SCOPED_TRACE("exchange " + std::to_string(n));
    const std::string type = "other-" + std::to_string(n);
    ASSERT_TRUE(client.sendText(R"({"type":")" + type + R"(","url":"u","fileContent":""})"));
    auto frame = client.readFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->payload, R"({"status":1,"message":"No matched printer: )" + type + R"("})");
  }
  const std::size_t floodedMeanwhile = flooded;

  client.close();
  stop = true;
  ::shutdown(flooder, SHUT_RDWR);
  sender.join();
  ::close(flooder);
  server->stop();
  EXPECT_FALSE(server->wait());
  EXPECT_GT(floodedMeanwhile, floodedBefore) << "the flood went on meanwhile";
}

}  // namespace
}  // namespace printagent
