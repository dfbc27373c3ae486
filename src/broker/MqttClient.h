// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace printagent {

/// One application message as MQTT 5 carries it (the properties this agent uses).
struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retain = false;
  std::string contentType;    // empty: none
  std::string responseTopic;  // empty: none
  std::optional<std::string> correlationData;
  std::vector<std::pair<std::string, std::string>> userProperties;
  /// Seconds left of the message's life, when the publisher gave it one.
  std::optional<std::uint32_t> expiryInterval;
};

/// A client of an MQTT 5 broker over libmosquitto: connects outbound (TCP or TLS), keeps a
/// persistent session (clean start off, session expiry), subscribes at QoS 1, and reconnects on
/// its own with growing, jittered delays. Messages are handed over one at a time, in order, on
/// the client's thread. Thread-safe.
class MqttClient {
 public:
  struct Options {
    std::string host;
    std::uint16_t port = 1883;
    bool tls = false;
    std::string caFile;  // TLS: empty trusts the system's certificates
    std::string certificateFile;
    std::string keyFile;
    std::string username;
    std::optional<std::string> password;
    std::string clientId;
    std::uint32_t sessionExpirySeconds = 24 * 3600;
    /// The largest packet this client takes, announced in CONNECT.
    std::uint32_t maxPacketSize = 0;
    int keepAliveSeconds = 30;
    /// Retained on `willTopic` by the broker when the connection ends uncleanly (or on stop).
    std::string willTopic;
    std::string willPayload;
    /// Retained on `willTopic` on each connection, before the subscriptions (e.g. "online").
    std::string birthPayload;
    /// Topics subscribed at QoS 1 on every connection.
    std::vector<std::string> subscriptions;
    std::chrono::milliseconds firstRetryDelay{1000};
    std::chrono::milliseconds maxRetryDelay{60000};
  };

  /// What a connection attempt came to.
  struct Connection {
    bool connected = false;
    /// Why not ("wrong user name or password", "unreachable (Connection refused)", ...).
    std::string problem;
    /// The broker's maximum packet size (0: it set none).
    std::uint32_t brokerMaxPacketSize = 0;
    friend bool operator==(const Connection&, const Connection&) = default;
  };

  struct Callbacks {
    /// After each attempt and each loss, on the client's thread.
    std::function<void(const Connection&)> connectionChanged;
    /// Each message, on the client's thread; the next one waits until it returns.
    std::function<void(const MqttMessage&)> message;
  };

  MqttClient(Options options, Callbacks callbacks);
  /// stop().
  ~MqttClient();
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  /// Starts connecting on the client's own thread.
  void start();
  /// Ends the session's connection (the broker publishes the will) and the thread. Not from
  /// the client's own callbacks. Idempotent.
  void stop();

  /// Publishes at QoS 1; false when libmosquitto refused it (not connected, too large for the
  /// broker, ...). Any thread.
  bool publish(const MqttMessage& message);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace printagent
