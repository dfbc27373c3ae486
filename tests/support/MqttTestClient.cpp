// SPDX-License-Identifier: Apache-2.0
#include "support/MqttTestClient.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cstdlib>

namespace printagent::test {

namespace {

// Turns libmosquitto's callbacks into blocking calls for a test. The callbacks run on the
// library's network thread, where they store messages and answered ids under mutex_ and notify
// changed_. publish() and subscribe() send a request and wait for its id, while next() takes
// messages from the queue in order of arrival. The callbacks are set before the connection is made
// and the thread is started last; the destructor ends that thread before it frees the client.
std::string take(char* text) {
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

}  // namespace

MqttTestClient::MqttTestClient(std::uint16_t port) {
  mosquitto_lib_init();
  // A null id lets the library make one up, and `this` comes back to each callback as `self`,
  // since plain C callbacks cannot capture.
  mosq_ = mosquitto_new(nullptr, true, this);
  if (!mosq_) return;
  // The version is sent when connecting, so it must be set before; message properties need MQTT 5.
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_message_v5_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* raw,
                                              const mosquitto_property* properties) {
    auto* client = static_cast<MqttTestClient*>(self);
    MqttMessage message;
    message.topic = raw->topic;
    // The library owns the raw message and frees it after the callback, so topic and payload are
    // copied. The payload goes by length because it may contain zero bytes.
    message.payload.assign(static_cast<const char*>(raw->payload),
                           static_cast<std::size_t>(raw->payloadlen));
    message.retain = raw->retain;
    void* data = nullptr;
    std::uint16_t length = 0;
    // The library hands out an allocated copy that must be freed here. Without the property
    // correlationData stays unset, which differs from an empty value.
    if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &data, &length,
                                       false)) {
      message.correlationData = std::string(static_cast<const char*>(data), length);
      std::free(data);
    }
    char* text = nullptr;
    if (mosquitto_property_read_string(properties, MQTT_PROP_CONTENT_TYPE, &text, false)) {
      message.contentType = take(text);
    }
    {
      // The inner scope releases the mutex before the notification, so a woken waiter need not
      // block on it.
      std::lock_guard lock(client->mutex_);
      client->received_.push_back(std::move(message));
    }
    client->changed_.notify_all();
  });
  mosquitto_publish_v5_callback_set(
      mosq_, [](mosquitto*, void* self, int mid, int, const mosquitto_property*) {
        auto* client = static_cast<MqttTestClient*>(self);
        {
          std::lock_guard lock(client->mutex_);
          client->acknowledged_.insert(mid);
        }
        client->changed_.notify_all();
      });
  mosquitto_subscribe_v5_callback_set(
      mosq_, [](mosquitto*, void* self, int mid, int, const int*, const mosquitto_property*) {
        auto* client = static_cast<MqttTestClient*>(self);
        {
          std::lock_guard lock(client->mutex_);
          client->acknowledged_.insert(mid);
        }
        client->changed_.notify_all();
      });
  if (mosquitto_connect_bind_v5(mosq_, "127.0.0.1", port, 30, nullptr, nullptr) !=
      MOSQ_ERR_SUCCESS) {
    return;
  }
  connected_ = mosquitto_loop_start(mosq_) == MOSQ_ERR_SUCCESS;
}

MqttTestClient::~MqttTestClient() {
  if (!mosq_) return;
  if (connected_) {
    // The disconnect lets the network loop end by itself; the stop call is not forced and waits
    // for that.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
  }
  mosquitto_destroy(mosq_);
}

bool MqttTestClient::subscribe(const std::string& topic) {
  int mid = 0;
  if (mosquitto_subscribe_v5(mosq_, &mid, topic.c_str(), 1, 0, nullptr) != MOSQ_ERR_SUCCESS) {
    return false;
  }
  std::unique_lock lock(mutex_);
  // An answer may arrive before this lock is taken. Its id stays in the set and the condition is
  // tested before waiting, so it is not missed.
  return changed_.wait_for(lock, std::chrono::seconds(10),
                           [&] { return acknowledged_.count(mid) != 0; });
}

bool MqttTestClient::publish(const MqttMessage& message) {
  mosquitto_property* properties = nullptr;
  if (!message.contentType.empty()) {
    mosquitto_property_add_string(&properties, MQTT_PROP_CONTENT_TYPE, message.contentType.c_str());
  }
  if (!message.responseTopic.empty()) {
    mosquitto_property_add_string(&properties, MQTT_PROP_RESPONSE_TOPIC,
                                  message.responseTopic.c_str());
  }
  if (message.correlationData) {
    // MQTT stores this length in 16 bits, so the data may be at most 65,535 bytes.
    mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA,
                                  message.correlationData->data(),
                                  static_cast<std::uint16_t>(message.correlationData->size()));
  }
  if (message.expiryInterval) {
    mosquitto_property_add_int32(&properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL,
                                 *message.expiryInterval);
  }
  for (const auto& [name, value] : message.userProperties) {
    mosquitto_property_add_string_pair(&properties, MQTT_PROP_USER_PROPERTY, name.c_str(),
                                       value.c_str());
  }
  int mid = 0;
  const int rc = mosquitto_publish_v5(mosq_, &mid, message.topic.c_str(),
                                      static_cast<int>(message.payload.size()),
                                      message.payload.data(), 1, message.retain, properties);
  // The list is freed before rc is checked, so success and failure both release it.
  mosquitto_property_free_all(&properties);
  if (rc != MOSQ_ERR_SUCCESS) return false;
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10),
                           [&] { return acknowledged_.count(mid) != 0; });
}

std::optional<MqttMessage> MqttTestClient::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The lock is held again when the wait returns, so the message seen by the condition is still
  // there to be moved out.
  if (!changed_.wait_for(lock, timeout, [&] { return !received_.empty(); })) return std::nullopt;
  MqttMessage message = std::move(received_.front());
  received_.pop_front();
  return message;
}

}  // namespace printagent::test
