// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "broker/MqttClient.h"

struct mosquitto;

namespace printagent::test {

/// A publisher and subscriber on the test broker, written straight on libmosquitto (not on the
/// agent's own client): MQTT 5, clean session, its own network thread. Received messages queue
/// up for next().
class MqttTestClient {
 public:
  /// Connects to 127.0.0.1:port; connected() tells whether that worked.
  explicit MqttTestClient(std::uint16_t port);
  ~MqttTestClient();
  MqttTestClient(const MqttTestClient&) = delete;
  MqttTestClient& operator=(const MqttTestClient&) = delete;

  bool connected() const { return connected_; }

  /// Subscribes at QoS 1 and waits for the broker's answer.
  bool subscribe(const std::string& topic);

  /// Publishes `message` (topic, payload, properties) at QoS 1 and waits for the broker's
  /// acknowledgement.
  bool publish(const MqttMessage& message);

  /// The next message received, or nothing after `timeout`.
  std::optional<MqttMessage> next(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  mosquitto* mosq_ = nullptr;
  bool connected_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<MqttMessage> received_;
  std::set<int> acknowledged_;  // message ids of publishes and subscribes answered
};

}  // namespace printagent::test
