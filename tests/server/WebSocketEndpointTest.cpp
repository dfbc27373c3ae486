// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "platform/RunLoopMainQueue.h"
#include "server/LaunchContext.h"
#include "server/ServerEnvironment.h"
#include "support/WebSocketTestClient.h"

namespace printagent {
namespace {

using test::HttpResponse;
using test::WebSocketTestClient;
namespace ws = test::ws;
using namespace std::chrono_literals;

// Runs a real server on loopback and drives it with a WebSocket test client, checking upgrade
// answers, plain HTTP refusals, replies, close codes and shutdown. The fixture launches the server
// with its own print lookup; a matched job becomes work on a queue, and the work records the job
// only when the test thread drains that queue. A test therefore reads the reply first and then
// calls drainPrinted() to see what was queued. Callbacks and test share the recorded jobs and
// errors under one mutex. A test that needs other options launches again, which replaces the
// server.
constexpr char kSuccess[] = R"({"status":0,"message":"Success"})";
// Replies are compared as whole strings, so key order and spacing in the JSON are part of what is
// checked.
constexpr char kUndecodable[] = R"({"status":1,"message":"Could not decode request"})";

// Joins the fields without escaping, so arguments must hold no quotes or backslashes if the result
// is to stay valid JSON.
std::string job(std::string_view type, std::string_view url = "doc.pdf",
                std::string_view fileContent = "JVBERi0=") {
  return R"({"type":")" + std::string(type) + R"(","url":")" + std::string(url) +
         R"(","fileContent":")" + std::string(fileContent) + R"("})";
}

std::string noPrinter(std::string_view type) {
  return R"({"status":1,"message":"No matched printer: )" + std::string(type) + R"("})";
}

// Expects the zlib wrapper, which is what HTTP means by "deflate"; a raw deflate stream gives the
// marker text. So does output over 4096 bytes, since uncompress() then reports an error instead of
// growing the buffer.
std::string inflate(const std::string& compressed) {
  std::string out(4096, '\0');
  // Goes in as the room available and comes back as the number of bytes written, which is why the
  // string is cut to it afterwards.
  uLongf size = out.size();
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                 reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()) != Z_OK) {
    return "<not a zlib stream>";
  }
  out.resize(size);
  return out;
}

// The four bytes of an unmasked close frame: 0x88 is the final flag plus opcode 8, 0x02 the
// payload length, then the status with its high byte first. For 1002 (0x03EA) that is 88 02 03 EA.
std::string closeFrame(std::uint16_t status) {
  return std::string{'\x88', '\x02', static_cast<char>(status >> 8),
                     static_cast<char>(status & 0xFF)};
}

// A server on a free port whose only configured printer type is "A4"; matched jobs are
// queued on a RunLoopMainQueue that the test drains. Looking up the types "throws" and
// "out of memory" fails with an exception.
class WebSocketEndpointTest : public ::testing::Test {
 protected:
  // One record for each piece of print work that has run, not for each job accepted.
  struct Printed {
    std::string url;
    std::string fileContent;
  };

  void SetUp() override { launch(ServerOptions{}); }

  void launch(ServerOptions options) {
    auto environment = std::make_shared<ServerEnvironment>();
    environment->options = options;
    // The environment gets a plain pointer to the fixture's queue, and the callbacks below capture
    // this, so the fixture's members must outlive the server's use of them.
    environment->handoff.mainQueue = &queue_;
    environment->reportError = [this](const std::string& error) {
      std::lock_guard lock(mutex_);
      reported_.push_back(error);
    };
    environment->handoff.prepare = [this](std::string_view type, std::string url,
                                          JobDocument fileContent,
                                          PrintBudget::Reservation) -> PrintHandoff::PrintWork {
      if (type == "throws") throw std::runtime_error("lookup failed");
      if (type == "out of memory") throw std::bad_alloc();
      // The empty work is what the client sees as "No matched printer". The comparison is exact,
      // so "a4" and "B5" both end here.
      if (type != "A4") return {};
      // Nothing is recorded at lookup time: the job's url and bytes move into the closure and wait
      // there until the queue is drained.
      return [this, url = std::move(url), fileContent = std::move(fileContent.bytes)] {
        std::lock_guard lock(mutex_);
        printed_.push_back({url, fileContent});
      };
    };
    // On the call from SetUp there is no server yet; a later call from a test stops the first one
    // before its replacement starts.
    if (server_) server_->stop();
    auto launched = LaunchContext::launch(0, std::move(environment));
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<LaunchContext>>(launched));
    server_ = std::get<std::shared_ptr<LaunchContext>>(std::move(launched));
  }

  // Checks with EXPECT because gtest's ASSERT macros can only be used in functions returning void;
  // the same holds for the other helpers that return a value.
  std::unique_ptr<WebSocketTestClient> connect() {
    auto client = std::make_unique<WebSocketTestClient>();
    EXPECT_TRUE(client->connect("127.0.0.1", server_->port()));
    return client;
  }

  // A client that has completed the upgrade.
  std::unique_ptr<WebSocketTestClient> session() {
    auto client = connect();
    auto answer = client->upgrade();
    EXPECT_TRUE(answer && answer->status == 101);
    return client;
  }

  // A missing frame becomes a marker string, so the caller's comparison fails with readable text
  // instead of dereferencing an empty optional. Frames from a server must not be masked, hence the
  // last check.
  static std::string readText(WebSocketTestClient& client) {
    auto frame = client.readFrame();
    if (!frame) return "<no frame>";
    EXPECT_EQ(frame->opcode, ws::kText);
    EXPECT_TRUE(frame->fin);
    EXPECT_FALSE(frame->masked);
    return frame->payload;
  }

  // Drains before taking the lock: the work itself locks mutex_, and std::mutex is not recursive,
  // so holding it here would deadlock. The exchange empties the list, so each call returns only
  // the jobs recorded since the previous one.
  std::vector<Printed> drainPrinted() {
    queue_.drain();
    std::lock_guard lock(mutex_);
    return std::exchange(printed_, {});
  }

  // Returns a copy and leaves the list as it is, so counts add up over the whole test.
  std::vector<std::string> reported() {
    std::lock_guard lock(mutex_);
    return reported_;
  }

  RunLoopMainQueue queue_;
  // Guards printed_ and reported_, which the server's callbacks and the print work fill and the
  // test reads.
  std::mutex mutex_;
  std::vector<Printed> printed_;
  std::vector<std::string> reported_;
  // Declared last and so destroyed first: the fixture lets go of the server before the queue,
  // mutex and lists that its callbacks refer to.
  std::shared_ptr<LaunchContext> server_;
};

TEST_F(WebSocketEndpointTest, AcceptsUpgradeWithRfcKeyAndNoProtocolOrExtension) {
  auto client = connect();
  // The request varies what a server must tolerate: a query after the path, "WebSocket" in mixed
  // case, and "Upgrade" as the second item of the Connection list.
  auto answer = client->request(WebSocketTestClient::makeGet(
      "/printer?client=1", {"Upgrade: WebSocket", "Connection: keep-alive, Upgrade",
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                            "Sec-WebSocket-Version: 13", "Sec-WebSocket-Protocol: chat, superchat",
                            "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits",
                            "Accept-Encoding: gzip, deflate"}));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 101);
  EXPECT_EQ(answer->header("Upgrade"), "websocket");
  EXPECT_EQ(answer->header("Connection"), "Upgrade");
  // The accept value is derived from the key alone, so this fixed key must give exactly this
  // string.
  EXPECT_EQ(answer->header("Sec-WebSocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // Naming a protocol or extension in the answer would commit the server to it; leaving both out
  // declines the offers, and the client goes on with plain frames.
  EXPECT_FALSE(answer->hasHeader("Sec-WebSocket-Protocol"));
  EXPECT_FALSE(answer->hasHeader("Sec-WebSocket-Extensions"));
  EXPECT_FALSE(answer->hasHeader("Content-Encoding"));

  // Plain frames after the offered extension are read as usual.
  ASSERT_TRUE(client->sendText(job("A4")));
  EXPECT_EQ(readText(*client), kSuccess);
}

TEST_F(WebSocketEndpointTest, RefusesBadUpgradesAndKeepsTheConnection) {
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::string body;
    // Whether the refusal must name the supported version in a Sec-WebSocket-Version header. Only
    // a version that is present but unsupported gets that header and a body; a missing one gets a
    // bare 400.
    bool versionHeader;
  };
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==";
  const Case cases[] = {
      {"no key",
       {"Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Version: 13"},
       "",
       false},
      {"no upgrade", {"Connection: Upgrade", key, "Sec-WebSocket-Version: 13"}, "", false},
      {"no connection", {"Upgrade: websocket", key, "Sec-WebSocket-Version: 13"}, "", false},
      {"no version", {"Upgrade: websocket", "Connection: Upgrade", key}, "", false},
      {"upgrade h2c",
       {"Upgrade: h2c", "Connection: Upgrade", key, "Sec-WebSocket-Version: 13"},
       "",
       false},
      {"connection keep-alive",
       {"Upgrade: websocket", "Connection: keep-alive", key, "Sec-WebSocket-Version: 13"},
       "",
       false},
      {"version 8",
       {"Upgrade: websocket", "Connection: Upgrade", key, "Sec-WebSocket-Version: 8"},
       "WebSocket protocol version 8 not supported. Supported protocol versions are: [13]",
       true},
      {"version abc",
       {"Upgrade: websocket", "Connection: Upgrade", key, "Sec-WebSocket-Version: abc"},
       "WebSocket protocol version abc not supported. Supported protocol versions are: [13]",
       true},
  };
  // One connection serves all the cases, so a refusal that closed it would fail the next request.
  auto client = connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = client->request(WebSocketTestClient::makeGet("/printer", c.headers));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(answer->body, c.body);
    // Comparing with nullopt also demands that the header be absent in the cases that do not
    // expect it.
    EXPECT_EQ(answer->header("Sec-WebSocket-Version"),
              c.versionHeader ? std::optional<std::string>("13") : std::nullopt);
  }
  // The refusals left the connection speaking HTTP: a proper upgrade still works.
  auto answer = client->upgrade();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 101);
  ASSERT_TRUE(client->sendText(job("A4")));
  EXPECT_EQ(readText(*client), kSuccess);
}

// Compression is chosen only when the client lists deflate: gzip alone gets the plain body. HEAD
// is never deflated here, even though it offers the same encodings as the deflated GET.
TEST_F(WebSocketEndpointTest, AnswersOtherRoutesWith404AndDeflatesOnRequest) {
  struct Case {
    const char* name;
    std::string request;
    bool deflated;
    std::string body;  // after inflating
  };
  const std::string otherBody = "The file /other was not found.";
  const Case cases[] = {
      {"plain GET", WebSocketTestClient::makeGet("/other"), false, otherBody},
      {"query is not part of the path", WebSocketTestClient::makeGet("/other?x=1"), false,
       otherBody},
      {"deflate accepted",
       WebSocketTestClient::makeGet("/other", {"Accept-Encoding: gzip, deflate"}), true, otherBody},
      {"gzip only", WebSocketTestClient::makeGet("/other", {"Accept-Encoding: gzip"}), false,
       otherBody},
      {"HEAD", WebSocketTestClient::makeGet("/other", {"Accept-Encoding: gzip, deflate"}, "HEAD"),
       false, ""},
      {"the path is escaped, never markup", WebSocketTestClient::makeGet("/<b>&\"'"), false,
       "The file /&lt;b&gt;&amp;&quot;&#39; was not found."},
      {"POST to the print route",
       WebSocketTestClient::makeGet("/printer", {"Content-Length: 3"}, "POST") + "abc", false,
       "The file /printer was not found."},
  };
  auto client = connect();  // one keep-alive connection for all of them
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = client->request(c.request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
    EXPECT_EQ(answer->header("Content-Encoding"),
              c.deflated ? std::optional<std::string>("deflate") : std::nullopt);
    EXPECT_EQ(c.deflated ? inflate(answer->body) : answer->body, c.body);
    // For HEAD the length is that of the body a plain GET would return, 30 bytes for /other,
    // although none are sent. Otherwise it counts the bytes on the wire, so for a deflated answer
    // the compressed size.
    EXPECT_EQ(
        answer->header("Content-Length"),
        std::to_string(c.request.starts_with("HEAD") ? otherBody.size() : answer->body.size()));
  }
}

// The success reply is read before the queue is drained, so it says that the job was queued, not
// that it was printed. The file content reaches the work exactly as sent, still encoded.
TEST_F(WebSocketEndpointTest, MatchedJobIsQueuedAndAnswered) {
  auto client = session();
  ASSERT_TRUE(client->sendText(job("A4", "invoice.pdf", "JVBERi0xLjQ=")));
  EXPECT_EQ(readText(*client), kSuccess);
  auto printed = drainPrinted();
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0].url, "invoice.pdf");
  EXPECT_EQ(printed[0].fileContent, "JVBERi0xLjQ=");
}

TEST_F(WebSocketEndpointTest, AnswersBackToBackMessagesInOrderAndKeepsTheSession) {
  auto client = session();
  // All five messages leave in one write; the answers come one per message, in order.
  std::string bytes = WebSocketTestClient::encodeFrame(ws::kText, "{not json") +
                      WebSocketTestClient::encodeFrame(ws::kText, job("a4")) +
                      WebSocketTestClient::encodeFrame(ws::kBinary, job("A4")) +
                      WebSocketTestClient::encodeFrame(ws::kText, "") +
                      WebSocketTestClient::encodeFrame(ws::kBinary, "\xFF\xFE");
  ASSERT_TRUE(client->sendRaw(bytes));
  EXPECT_EQ(readText(*client), kUndecodable);
  EXPECT_EQ(readText(*client), noPrinter("a4"));
  EXPECT_EQ(readText(*client), kSuccess);
  EXPECT_EQ(readText(*client), kUndecodable);
  // A binary message is not text: bytes that are not UTF-8 are only not a request.
  EXPECT_EQ(readText(*client), kUndecodable);
  // Of the five messages only the binary one names "A4" exactly; it is handled like a text
  // request.
  EXPECT_EQ(drainPrinted().size(), 1u);
}

TEST_F(WebSocketEndpointTest, AssemblesFragmentsAroundControlFrames) {
  auto client = session();
  std::string message = job("A4", "three-frames.pdf");
  ASSERT_TRUE(client->sendFrame(ws::kPong, "unasked"));  // ignored
  // The message is cut after 10 and after 30 bytes. The ping goes between the first two pieces and
  // its pong is read before the rest is sent, so the server must answer it without waiting for the
  // message to end.
  ASSERT_TRUE(client->sendFrame(ws::kText, message.substr(0, 10), false));
  ASSERT_TRUE(client->sendFrame(ws::kPing, "abc"));
  auto pong = client->readFrame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, ws::kPong);
  EXPECT_TRUE(pong->fin);
  EXPECT_EQ(pong->payload, "abc");
  ASSERT_TRUE(client->sendFrame(ws::kContinuation, message.substr(10, 20), false));
  ASSERT_TRUE(client->sendFrame(ws::kContinuation, message.substr(30), true));
  EXPECT_EQ(readText(*client), kSuccess);
  auto printed = drainPrinted();
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0].url, "three-frames.pdf");
}

TEST_F(WebSocketEndpointTest, ReadsLongFramesAndFramesLongReplies) {
  auto client = session();
  // A 155-character type gives a 200-byte reply; the message is a 70000-byte frame.
  std::string type(155, 'x');
  // Built first with empty content to measure the fixed part, 199 bytes; 69801 filler characters
  // then bring it to 70000. That is above 65535, so the frame needs the 8-byte length form.
  std::string message = job(type, "big.pdf", "");
  message = job(type, "big.pdf", std::string(70000 - message.size(), 'A'));
  ASSERT_EQ(message.size(), 70000u);
  ASSERT_TRUE(client->sendText(message));
  auto bytes = client->readExactly(4 + 200);
  ASSERT_TRUE(bytes);
  // 0x81 is a final text frame, 0x7E (126) announces a 2-byte length, and 0x00C8 is 200: 45
  // characters of fixed reply text plus the 155 of the type. The explicit size keeps the zero byte
  // from ending the literal.
  EXPECT_EQ(bytes->substr(0, 4), std::string("\x81\x7E\x00\xC8", 4));
  EXPECT_EQ(bytes->substr(4), noPrinter(type));
}

TEST_F(WebSocketEndpointTest, EndsSessionWithCloseFrame) {
  struct Case {
    const char* name;
    std::string frame;
    std::uint16_t status;
  };
  // A masked final text frame: 0xFF is the mask bit plus 127, so eight length bytes follow, the
  // first with its forbidden top bit set, then a 4-byte mask. That makes 14 bytes, given
  // explicitly because the literal contains zeros.
  std::string overlongLength("\x81\xFF\x80\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00", 14);
  const Case cases[] = {
      {"close 1000", WebSocketTestClient::encodeFrame(ws::kClose, std::string("\x03\xE8", 2)),
       1000},
      {"close without a code", WebSocketTestClient::encodeFrame(ws::kClose, ""), 1000},
      {"unmasked text", WebSocketTestClient::encodeFrame(ws::kText, job("A4"), true, false), 1002},
      {"reserved opcode 0x3", WebSocketTestClient::encodeFrame(0x3, "x"), 1002},
      {"reserved opcode 0xB", WebSocketTestClient::encodeFrame(0xB, ""), 1002},
      {"8-byte length with top bit", overlongLength, 1002},
      {"text that is not UTF-8", WebSocketTestClient::encodeFrame(ws::kText, "{\"type\":\"\xFF\"}"),
       1007},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = session();
    ASSERT_TRUE(client->sendRaw(c.frame));
    EXPECT_EQ(client->readExactly(4), closeFrame(c.status));
    EXPECT_TRUE(client->waitForPeerClose());
  }
  // The unmasked frame carried a valid "A4" job, so an empty list shows that a refused frame is
  // not acted on.
  EXPECT_TRUE(drainPrinted().empty());
}

// The payload is a complete request but its frame is not marked final, so the message never ends.
// When the client then shuts its sending side, the server must close without a reply or a close
// frame, and queue nothing.
TEST_F(WebSocketEndpointTest, PeerClosingMidMessageGetsNoReply) {
  auto client = session();
  ASSERT_TRUE(client->sendFrame(ws::kText, job("A4"), false));
  client->shutdownSend();
  EXPECT_TRUE(client->waitForPeerClose());
  EXPECT_EQ(client->pending(), "");
  EXPECT_TRUE(drainPrinted().empty());
}

TEST_F(WebSocketEndpointTest, MessageOverTheLimitClosesWith1009) {
  ServerOptions options;
  options.maxMessageSize = 1000;
  // Replaces the server from SetUp, as the limit is passed in when a server is launched.
  launch(options);
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, bool>> frames;  // payload size, final
  };
  const Case cases[] = {
      {"one frame", {{1001, true}}},
      {"second fragment", {{600, false}, {600, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = session();
    bool first = true;
    // The limit counts the whole message: neither 600-byte fragment exceeds 1000, but together
    // they make 1200. The result of sending is not checked, since the server may close as soon as
    // the limit is passed.
    for (auto [size, final] : c.frames) {
      client->sendFrame(first ? ws::kText : ws::kContinuation, std::string(size, ' '), final);
      first = false;
    }
    // 0x03F1 is 1009.
    EXPECT_EQ(client->readExactly(4), std::string("\x88\x02\x03\xF1", 4));
    EXPECT_TRUE(client->waitForPeerClose());
  }
  // A message of exactly the limit is still read.
  auto client = session();
  std::string message = job("A4");
  // Trailing spaces are legal JSON whitespace, so the padding brings the job to exactly 1000 bytes
  // without changing the request.
  message.append(1000 - message.size(), ' ');
  ASSERT_TRUE(client->sendText(message));
  EXPECT_EQ(readText(*client), kSuccess);
}

TEST_F(WebSocketEndpointTest, StopEndsOpenSessions) {
  auto client = session();
  ASSERT_TRUE(client->sendText(job("A4")));
  EXPECT_EQ(readText(*client), kSuccess);
  // Taken before the stop, so that the late client can try the port the server used to listen on.
  std::uint16_t port = server_->port();
  server_->stop();
  EXPECT_FALSE(server_->wait());
  EXPECT_TRUE(client->waitForPeerClose());
  WebSocketTestClient late;
  EXPECT_FALSE(late.connect("127.0.0.1", port));
}

TEST_F(WebSocketEndpointTest, BadControlFramesAndReservedBitsCloseWith1002) {
  // Sets reserved bits in the first header byte, next to the final flag and opcode: 0x40 is RSV1,
  // 0x20 RSV2 and 0x10 RSV3. A final text frame, 0x81, becomes 0xC1 with RSV1. They are errors
  // here because no extension was agreed.
  auto withBits = [](std::string frame, std::uint8_t bits) {
    frame[0] = static_cast<char>(frame[0] | bits);
    return frame;
  };
  // Only the first 64 KiB of the 10 MB ping go out: the server must judge it by its header.
  const std::string hugePing =
      WebSocketTestClient::encodeFrame(ws::kPing, std::string(10'000'000, 'p')).substr(0, 65536);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"ping without the final flag", WebSocketTestClient::encodeFrame(ws::kPing, "a", false)},
      {"close without the final flag", WebSocketTestClient::encodeFrame(ws::kClose, "", false)},
      {"pong of 126 bytes", WebSocketTestClient::encodeFrame(ws::kPong, std::string(126, 'x'))},
      {"ping of 10 MB", hugePing},
      {"text with RSV1", withBits(WebSocketTestClient::encodeFrame(ws::kText, job("A4")), 0x40)},
      {"continuation with RSV3",
       WebSocketTestClient::encodeFrame(ws::kText, job("A4").substr(0, 5), false) +
           withBits(WebSocketTestClient::encodeFrame(ws::kContinuation, job("A4").substr(5)),
                    0x10)},
      {"ping with RSV2", withBits(WebSocketTestClient::encodeFrame(ws::kPing, "a"), 0x20)},
  };
  // Stays open through all the cases and is used after each one, to show that a bad frame ends
  // only the session it came from.
  auto other = session();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = session();
    client->sendRaw(c.bytes);  // the server may close before it has taken everything
    // The close frame comes first: nothing of the bad frame is echoed.
    EXPECT_EQ(client->readExactly(4), closeFrame(1002));
    EXPECT_TRUE(client->waitForPeerClose());
    ASSERT_TRUE(other->sendText(job("B5")));
    EXPECT_EQ(readText(*other), noPrinter("B5"));
  }
  EXPECT_TRUE(drainPrinted().empty());
}

// The exception type decides the close code: a runtime_error from the lookup ends the session with
// 1011, a bad_alloc with 1009.
TEST_F(WebSocketEndpointTest, AFailureInOneSessionClosesItAloneAndIsReported) {
  struct Case {
    const char* type;
    std::uint16_t status;
  };
  auto other = session();
  for (const Case c : {Case{"throws", 1011}, Case{"out of memory", 1009}}) {
    SCOPED_TRACE(c.type);
    auto client = session();
    ASSERT_TRUE(client->sendText(job(c.type)));
    EXPECT_EQ(client->readExactly(4), closeFrame(c.status));
    EXPECT_TRUE(client->waitForPeerClose());
    // The server and its other sessions go on.
    ASSERT_TRUE(other->sendText(job("A4", "after-" + std::string(c.type) + ".pdf")));
    EXPECT_EQ(readText(*other), kSuccess);
    auto fresh = session();
    ASSERT_TRUE(fresh->sendText(job("A4")));
    EXPECT_EQ(readText(*fresh), kSuccess);
  }
  EXPECT_EQ(reported().size(), 2u);
  // Each of the two rounds queues one job from the old session and one from a fresh one; the
  // failed lookups queue nothing.
  EXPECT_EQ(drainPrinted().size(), 4u);
}

TEST_F(WebSocketEndpointTest, StopAnswersTheMessagesReceivedThenClosesWith1001) {
  auto idle = session();
  auto busy = session();
  std::string three;
  for (const char* url : {"one.pdf", "two.pdf", "three.pdf"}) {
    three += WebSocketTestClient::encodeFrame(ws::kText, job("A4", url));
  }
  // A fourth message that has not arrived whole is not answered.
  three += WebSocketTestClient::encodeFrame(ws::kText, job("A4", "four.pdf")).substr(0, 10);
  ASSERT_TRUE(busy->sendRaw(three));
  // Stopping comes before any reply is read, so the three answers and the close frame must still
  // be delivered afterwards. The idle session gets 1001 too, with nothing before it.
  server_->stop();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(readText(*busy), kSuccess) << i;
  EXPECT_EQ(busy->readExactly(4), closeFrame(1001));
  EXPECT_TRUE(busy->waitForPeerClose());
  EXPECT_EQ(idle->readExactly(4), closeFrame(1001));
  EXPECT_TRUE(idle->waitForPeerClose());
  EXPECT_FALSE(server_->wait());
  auto printed = drainPrinted();
  ASSERT_EQ(printed.size(), 3u);
  EXPECT_EQ(printed[2].url, "three.pdf");
}

TEST_F(WebSocketEndpointTest, AClientGoneBeforeItsRepliesLeavesNoConnectionBehind) {
  auto other = session();
  for (int round = 0; round < 5; ++round) {
    auto gone = session();
    std::string many;
    for (int i = 0; i < 200; ++i) many += WebSocketTestClient::encodeFrame(ws::kText, job("B5"));
    ASSERT_TRUE(gone->sendRaw(many));
    // Up to 200 replies are still owed at this point, so the server meets the broken connection
    // while it is reading or answering.
    gone->abort();  // the replies meet a reset
  }
  // Connections are dropped some time after the reset, so the count is polled for up to 200 × 10
  // ms, about two seconds. One must remain: the session held by other.
  for (int i = 0; i < 200 && server_->openConnections() > 1; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(server_->openConnections(), 1u);
  ASSERT_TRUE(other->sendText(job("A4")));
  EXPECT_EQ(readText(*other), kSuccess);
}

}  // namespace
}  // namespace printagent
