// SPDX-License-Identifier: Apache-2.0
// The print budget seen from the clients: a session whose job does not fit waits, reading
// nothing, while other clients are served, and goes on in turn once printing drains.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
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

using test::WebSocketTestClient;
namespace ws = test::ws;
using namespace std::chrono_literals;

constexpr char kSuccess[] = R"({"status":0,"message":"Success"})";
constexpr char kUndecodable[] = R"({"status":1,"message":"Could not decode request"})";

std::string job(std::string_view type, std::string_view url, std::string_view content = "") {
  return R"({"type":")" + std::string(type) + R"(","url":")" + std::string(url) +
         R"(","fileContent":")" + std::string(content) + R"("})";
}

// A server whose only printer type is "A4", with a budget of its own; each matched job's work
// holds its reservation until the test drains the main queue (the job is "printed").
class BackPressureTest : public ::testing::Test {
 protected:
  void launch(std::size_t maxBytes, std::size_t maxJobs, ServerOptions options = {}) {
    budget_ = std::make_shared<PrintBudget>(maxBytes, maxJobs);
    arrival_ = std::make_shared<PrintBudget>(options.maxArrivingBytes, SIZE_MAX);
    auto environment = std::make_shared<ServerEnvironment>();
    environment->options = options;
    environment->arrivalBudget = arrival_;
    environment->notifications = nullptr;
    environment->handoff.mainQueue = &queue_;
    environment->handoff.budget = budget_;
    environment->handoff.prepare =
        [this](std::string_view type, std::string url, JobDocument,
               PrintBudget::Reservation reservation) -> PrintHandoff::PrintWork {
      if (type != "A4") return {};
      // The job "prints" when the test drains the queue, and holds its place until then.
      return [this, url = std::move(url), reservation = std::move(reservation)] {
        queue_.post([this, url, reservation] {
          std::lock_guard lock(mutex_);
          printed_.push_back(url);
        });
      };
    };
    auto launched = LaunchContext::launch(0, std::move(environment));
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<LaunchContext>>(launched));
    server_ = std::get<std::shared_ptr<LaunchContext>>(std::move(launched));
  }

  std::unique_ptr<WebSocketTestClient> session() {
    auto client = std::make_unique<WebSocketTestClient>();
    EXPECT_TRUE(client->connect("127.0.0.1", server_->port()));
    auto answer = client->upgrade();
    EXPECT_TRUE(answer && answer->status == 101);
    return client;
  }

  static std::string reply(WebSocketTestClient& client) {
    auto frame = client.readFrame();
    return frame && frame->opcode == ws::kText ? frame->payload : "<no reply>";
  }

  // Waits until `count` jobs wait for their place in the budget.
  bool waiting(std::size_t count) {
    for (int i = 0; i < 500 && budget_->usage().waiting != count; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return budget_->usage().waiting == count;
  }

  // Runs the jobs queued now: each gives its place back once done.
  std::vector<std::string> drainPrinted() {
    queue_.drain();
    std::lock_guard lock(mutex_);
    return std::exchange(printed_, {});
  }

  RunLoopMainQueue queue_;
  std::shared_ptr<PrintBudget> budget_;
  std::shared_ptr<PrintBudget> arrival_;
  std::mutex mutex_;
  std::vector<std::string> printed_;
  std::shared_ptr<LaunchContext> server_;
};

TEST_F(BackPressureTest, AFullBudgetHoldsTheSessionBackUntilPrintingDrains) {
  launch(1 << 20, 2);
  auto held = session();
  for (const char* url : {"a1", "a2"}) {
    ASSERT_TRUE(held->sendText(job("A4", url)));
    EXPECT_EQ(reply(*held), kSuccess) << url;
  }
  ASSERT_TRUE(held->sendText(job("A4", "a3")));
  ASSERT_TRUE(waiting(1));
  // Nothing more is read from that session: a large message soon fills the socket buffers.
  std::string big = WebSocketTestClient::encodeFrame(
      ws::kText, job("A4", "a4", std::string(std::size_t{48} << 20, 'A')));
  const std::size_t sent = held->sendSome(big, 1s);
  EXPECT_LT(sent, big.size()) << "TCP holds the client back";
  EXPECT_FALSE(held->readFrame(200ms)) << "no reply while the job waits";

  // Other clients are served meanwhile.
  auto other = session();
  ASSERT_TRUE(other->sendText(job("B5", "b1")));
  EXPECT_EQ(reply(*other), R"({"status":1,"message":"No matched printer: B5"})");
  ASSERT_TRUE(other->sendText("{not json"));
  EXPECT_EQ(reply(*other), kUndecodable);

  // Printing drains: the held session goes on, one reply per message, in order.
  EXPECT_EQ(drainPrinted(), (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(reply(*held), kSuccess);  // a3
  ASSERT_TRUE(held->sendRaw(std::string_view(big).substr(sent)));
  big.clear();
  ASSERT_TRUE(waiting(1)) << "48 MB do not fit beside a3";
  EXPECT_EQ(drainPrinted(), std::vector<std::string>{"a3"});
  EXPECT_EQ(reply(*held), kSuccess);  // a4
  EXPECT_EQ(drainPrinted(), std::vector<std::string>{"a4"});
  EXPECT_FALSE(held->readFrame(100ms)) << "one reply per message";
  EXPECT_EQ(budget_->usage().jobs, 0u);
}

TEST_F(BackPressureTest, WaitingSessionsGoOnInTheOrderTheyCame) {
  launch(1 << 20, 1);
  auto first = session();
  ASSERT_TRUE(first->sendText(job("A4", "x1")));
  EXPECT_EQ(reply(*first), kSuccess);
  auto second = session();
  ASSERT_TRUE(second->sendText(job("A4", "y1")));
  ASSERT_TRUE(waiting(1));
  auto third = session();
  ASSERT_TRUE(third->sendText(job("A4", "z1")));
  ASSERT_TRUE(waiting(2));

  EXPECT_EQ(drainPrinted(), std::vector<std::string>{"x1"});
  EXPECT_EQ(reply(*second), kSuccess);
  EXPECT_FALSE(third->readFrame(200ms)) << "its turn comes after the second's job";
  EXPECT_EQ(drainPrinted(), std::vector<std::string>{"y1"});
  EXPECT_EQ(reply(*third), kSuccess);
  EXPECT_EQ(drainPrinted(), std::vector<std::string>{"z1"});
}

TEST_F(BackPressureTest, AStopAnswersWaitingJobsBeforeClosing) {
  launch(1 << 20, 1);
  auto first = session();
  ASSERT_TRUE(first->sendText(job("A4", "x1")));
  EXPECT_EQ(reply(*first), kSuccess);
  auto waiter = session();
  ASSERT_TRUE(waiter->sendRaw(WebSocketTestClient::encodeFrame(ws::kText, job("A4", "y1")) +
                              WebSocketTestClient::encodeFrame(ws::kText, job("A4", "y2"))));
  ASSERT_TRUE(waiting(1));

  server_->stop();
  EXPECT_EQ(reply(*waiter), kSuccess);
  EXPECT_EQ(reply(*waiter), kSuccess);
  for (WebSocketTestClient* client : {waiter.get(), first.get()}) {
    EXPECT_EQ(client->readExactly(4), std::string("\x88\x02\x03\xE9", 4));  // 1001
    EXPECT_TRUE(client->waitForPeerClose());
  }
  EXPECT_FALSE(server_->wait());
  EXPECT_EQ(drainPrinted(), (std::vector<std::string>{"x1", "y1", "y2"}));
  EXPECT_EQ(budget_->usage().jobs, 0u);
}

// Large messages that never finish cannot hold more memory than the arrival budget: past it
// their connections are not read (the clients are held back by TCP), while small jobs of
// others are answered, and a held message goes on once room is free.
TEST_F(BackPressureTest, MessagesStillArrivingShareOneBudget) {
  ServerOptions options;
  options.maxMessageSize = 4 << 20;
  options.maxArrivingBytes = 7 << 20;
  launch(std::size_t{64} << 20, 64, options);
  const std::string content(std::size_t{3} << 20, 'A');
  const std::string big = WebSocketTestClient::encodeFrame(ws::kText, job("A4", "big", content));

  // Two 3 MiB messages fit, all but their last byte sent; a third waits for room.
  std::vector<std::unique_ptr<WebSocketTestClient>> slow;
  for (int i = 0; i < 2; ++i) {
    slow.push_back(session());
    ASSERT_TRUE(slow.back()->sendRaw(std::string_view(big).substr(0, big.size() - 1)));
  }
  for (int i = 0; i < 500 && arrival_->usage().bytes < big.size() * 2 - 64; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  const std::size_t held = arrival_->usage().bytes;
  EXPECT_GE(held, content.size() * 2);
  EXPECT_LE(held, options.maxArrivingBytes);
  auto waiting = session();
  const std::size_t sent = waiting->sendSome(big, 1s);
  EXPECT_EQ(arrival_->usage().bytes, held) << "the third message reserved nothing";
  EXPECT_FALSE(waiting->readFrame(200ms)) << "no reply while its message waits for room";

  // Small jobs of another client are answered meanwhile.
  auto other = session();
  ASSERT_TRUE(other->sendText(job("A4", "small")));
  EXPECT_EQ(reply(*other), kSuccess);

  // The first slow message ends: its room goes to the waiting one, which is answered.
  ASSERT_TRUE(slow[0]->sendRaw(std::string_view(big).substr(big.size() - 1)));
  EXPECT_EQ(reply(*slow[0]), kSuccess);
  if (sent < big.size()) {
    ASSERT_TRUE(waiting->sendRaw(std::string_view(big).substr(sent)));
  }
  EXPECT_EQ(reply(*waiting), kSuccess);
  slow.clear();
  drainPrinted();
}

}  // namespace
}  // namespace printagent
