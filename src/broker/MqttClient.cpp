// SPDX-License-Identifier: Apache-2.0
#include "broker/MqttClient.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "platform/AlternateSignalStack.h"

namespace printagent {

namespace {

// Keeps one MQTT 5 session with a broker through libmosquitto, on a thread of its own. start()
// sets up the client and starts run(), which probes the host, connects, drives the library's loop
// and backs off before it tries again. The library's callbacks run inside that loop and pass
// messages and connection changes on to the owner's callbacks. publish() may be called from other
// threads meanwhile. stop() sets a flag, wakes each kind of wait and joins the thread, which must
// happen before the client is destroyed.
void initLibrary() {
  static std::once_flag once;
  // The library's global set-up is not thread-safe, so clients created on several threads must
  // share this one call.
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// Frees a property list when it leaves scope.
struct PropertyList {
  // Stays null until a first property is added; the add functions take its address and update it,
  // and freeing a null list does nothing.
  mosquitto_property* list = nullptr;
  ~PropertyList() { mosquitto_property_free_all(&list); }
};

std::string refusalText(int reason) {
  switch (reason) {
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
      return "wrong user name or password";
    case MQTT_RC_NOT_AUTHORIZED:
      // What mosquitto answers to a wrong password too.
      return "wrong user name or password, or not authorized";
    case MQTT_RC_CLIENTID_NOT_VALID:
      return "the broker does not accept the station's client id";
    case MQTT_RC_SERVER_UNAVAILABLE:
    case MQTT_RC_SERVER_BUSY:
      return "the broker is unavailable";
    case MQTT_RC_BANNED:
      return "banned by the broker";
    default:
      return std::string("refused: ") + mosquitto_reason_string(reason);
  }
}

// A libmosquitto error code as a person reads it; `error` is errno right after the call.
std::string errorText(int rc, int error) {
  switch (rc) {
    // The only case that uses `error`; errno says nothing about the library's other codes.
    case MOSQ_ERR_ERRNO:
      return std::string("unreachable (") + std::strerror(error) + ")";
    case MOSQ_ERR_EAI:
      return "unreachable (host not found)";
    case MOSQ_ERR_TLS:
      return "TLS failed (the broker's certificate is not trusted or names another host, or "
             "the client certificate was refused)";
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_NO_CONN:
      return "connection lost";
    case MOSQ_ERR_KEEPALIVE:
      return "the broker stopped answering";
    case MOSQ_ERR_PROTOCOL:
      return "protocol error";
    default:
      return mosquitto_strerror(rc);
  }
}

// Takes over a string the library allocated with malloc: copies it, then frees it. Null gives an
// empty string.
std::string takeString(char* text) {
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

// Whether a TCP connection to host:port can be made within `timeout`: 0, or the errno of the
// failure (EINTR when `wakeFd` became readable: the client stops; -1 when the name is unknown).
// libmosquitto's own connect blocks until the kernel gives up on a host that drops packets
// (minutes); this bounds that, and lets stop() end the wait at once.
int probeTcp(const std::string& host, std::uint16_t port, int wakeFd,
             std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    return -1;
  }
  // Stands if no socket can be created for any address, so that case still counts as a failure.
  int result = ECONNREFUSED;
  // Tries the addresses in turn until one connects or stop() interrupts; otherwise the last
  // failure is returned. The timeout counts for each address, so with 10 seconds a name with two
  // silent addresses takes about 20.
  for (addrinfo* address = found; address; address = address->ai_next) {
    const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            address->ai_protocol);
    if (fd < 0) continue;
    result = 0;
    if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
      result = errno;
      if (result == EINPROGRESS) {
        // Waits for the connection and for stop() together. poll ignores a negative descriptor, so
        // a wakeFd that could not be created only loses the early end.
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(timeout.count()));
        socklen_t length = sizeof result;
        if (ready == 0) {
          result = ETIMEDOUT;
        } else if (ready < 0 || (fds[1].revents & POLLIN) != 0) {
          result = EINTR;
        } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length) != 0) {
          result = errno;
        }
      }
    }
    ::close(fd);
    if (result == 0 || result == EINTR) break;
  }
  ::freeaddrinfo(found);
  return result;
}

}  // namespace

struct MqttClient::Impl {
  Options options;
  Callbacks callbacks;
  std::atomic<mosquitto*> mosq{nullptr};  // set once, fully set up, by setUp()
  std::thread thread;
  std::mutex mutex;  // guards stopping and the wait between attempts
  std::condition_variable wake;
  std::atomic<bool> stopping{false};
  std::atomic<bool> connected{false};
  // Set by the CONNACK callback on the client's thread.
  std::optional<int> refusal;
  int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // readable once stop() is called
  // 0 while the broker has announced no limit. Renewed at each accepted connection.
  std::uint32_t brokerMaxPacketSize = 0;
  // Subscriptions the broker has yet to answer. Touched only in library callbacks on the client's
  // thread, so it needs no lock.
  int pendingSubscriptions = 0;

  // The client's thread uses both handles, so it must have been joined first; ~MqttClient does
  // this through stop().
  ~Impl() {
    if (mosq) mosquitto_destroy(mosq);
    if (wakeFd >= 0) ::close(wakeFd);
  }

  bool setUp() {
    initLibrary();
    // The false asks for no clean start, so the broker resumes the session kept under this client
    // id. `this` comes back as `self` in the callbacks.
    mosquitto* client = mosquitto_new(options.clientId.c_str(), false, this);
    if (!client) return false;
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // Other threads publish while this client's thread runs the loop.
    mosquitto_threaded_set(client, true);
    if (!options.username.empty()) {
      mosquitto_username_pw_set(client, options.username.c_str(),
                                options.password ? options.password->c_str() : nullptr);
    }
    if (options.tls) {
      // A configured CA file replaces the system's certificate directory; the two are not
      // combined.
      const char* caFile = options.caFile.empty() ? nullptr : options.caFile.c_str();
      const char* caPath = caFile ? nullptr : "/etc/ssl/certs";
      const char* cert =
          options.certificateFile.empty() ? nullptr : options.certificateFile.c_str();
      const char* key = options.keyFile.empty() ? nullptr : options.keyFile.c_str();
      if (mosquitto_tls_set(client, caFile, caPath, cert, key, nullptr) != MOSQ_ERR_SUCCESS) {
        // mosq is not set yet, so ~Impl would not free this client.
        mosquitto_destroy(client);
        return false;
      }
    }
    if (!options.willTopic.empty()) {
      // The will travels in the CONNECT packet, so it must be set before connecting. It is sent
      // with QoS 1 and retained, so later subscribers see it too.
      mosquitto_will_set_v5(client, options.willTopic.c_str(),
                            static_cast<int>(options.willPayload.size()),
                            options.willPayload.data(), 1, true, nullptr);
    }
    mosquitto_connect_v5_callback_set(
        client, [](mosquitto*, void* self, int rc, int, const mosquitto_property* properties) {
          static_cast<Impl*>(self)->onConnack(rc, properties);
        });
    mosquitto_subscribe_v5_callback_set(
        client, [](mosquitto*, void* self, int, int, const int*, const mosquitto_property*) {
          static_cast<Impl*>(self)->onSubscribed();
        });
    mosquitto_message_v5_callback_set(client,
                                      [](mosquitto*, void* self, const mosquitto_message* message,
                                         const mosquitto_property* properties) {
                                        static_cast<Impl*>(self)->onMessage(*message, properties);
                                      });
    // Published whole: other threads publish through it as soon as they see it.
    mosq = client;
    return true;
  }

  void onConnack(int rc, const mosquitto_property* properties) {
    if (rc != 0) {
      // Only noted here; run() reports it once the loop has returned with an error.
      refusal = rc;
      return;
    }
    std::uint32_t size = 0;
    brokerMaxPacketSize =
        mosquitto_property_read_int32(properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, &size, false)
            ? size
            : 0;
    connected = true;
    // Goes retained to the will's topic, so it replaces the will payload left there by an earlier
    // disconnect.
    if (!options.willTopic.empty() && !options.birthPayload.empty()) {
      mosquitto_publish_v5(mosq, nullptr, options.willTopic.c_str(),
                           static_cast<int>(options.birthPayload.size()),
                           options.birthPayload.data(), 1, true, nullptr);
    }
    // Connected once the broker has taken the subscriptions, so that a request published after
    // the status line reads "Connected" reaches this station.
    pendingSubscriptions = 0;
    for (const std::string& topic : options.subscriptions) {
      // A retained message there would come again at every connection: none is taken.
      if (mosquitto_subscribe_v5(mosq, nullptr, topic.c_str(), 1, MQTT_SUB_OPT_SEND_RETAIN_NEVER,
                                 nullptr) == MOSQ_ERR_SUCCESS) {
        ++pendingSubscriptions;
      }
    }
    // With no subscription under way no answer will come to trigger the report, so it is made
    // here.
    if (pendingSubscriptions == 0) report(Connection{true, {}, brokerMaxPacketSize});
  }

  void onSubscribed() {
    // With two subscriptions the count goes 2, 1, 0 and the second answer reports the connection.
    // The check for more than 0 keeps an unexpected answer from reporting again.
    if (pendingSubscriptions > 0 && --pendingSubscriptions == 0) {
      report(Connection{true, {}, brokerMaxPacketSize});
    }
  }

  void onMessage(const mosquitto_message& raw, const mosquitto_property* properties) {
    // The library frees the raw message after the callback returns, so everything is copied.
    MqttMessage message;
    message.topic = raw.topic ? raw.topic : "";
    if (raw.payload && raw.payloadlen > 0) {
      message.payload.assign(static_cast<const char*>(raw.payload),
                             static_cast<std::size_t>(raw.payloadlen));
    }
    message.retain = raw.retain;
    char* text = nullptr;
    if (mosquitto_property_read_string(properties, MQTT_PROP_CONTENT_TYPE, &text, false)) {
      message.contentType = takeString(text);
    }
    text = nullptr;
    if (mosquitto_property_read_string(properties, MQTT_PROP_RESPONSE_TOPIC, &text, false)) {
      message.responseTopic = takeString(text);
    }
    void* data = nullptr;
    std::uint16_t length = 0;
    if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &data, &length,
                                       false)) {
      // Set only when the property is present, so empty correlation data stays distinct from none.
      message.correlationData = std::string(static_cast<const char*>(data), length);
      std::free(data);
    }
    std::uint32_t expiry = 0;
    if (mosquitto_property_read_int32(properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, &expiry,
                                      false)) {
      message.expiryInterval = expiry;
    }
    const mosquitto_property* pair = properties;
    // The first search starts at the head of the list, later ones at the pair just found, which
    // must be skipped or it would be found forever. Repeated names are all kept.
    for (bool skipFirst = false;; skipFirst = true) {
      char* name = nullptr;
      char* value = nullptr;
      pair = mosquitto_property_read_string_pair(pair, MQTT_PROP_USER_PROPERTY, &name, &value,
                                                 skipFirst);
      if (!pair) break;
      message.userProperties.emplace_back(takeString(name), takeString(value));
    }
    if (callbacks.message) callbacks.message(message);
  }

  void report(const Connection& connection) {
    if (callbacks.connectionChanged) callbacks.connectionChanged(connection);
  }

  // Waits `delay` or until stop; false when stopping.
  bool pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    // wait_for returns the predicate's value: false when the delay ran out, so pause() returns
    // true and the caller goes on.
    return !wake.wait_for(lock, delay, [this] { return stopping.load(); });
  }

  void run() {
    const AlternateSignalStack signalStack;
    PropertyList connectProperties;
    mosquitto_property_add_int32(&connectProperties.list, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                 options.sessionExpirySeconds);
    // MQTT 5 does not allow a maximum packet size of 0, so 0 leaves the property out and announces
    // no limit.
    if (options.maxPacketSize > 0) {
      mosquitto_property_add_int32(&connectProperties.list, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                   options.maxPacketSize);
    }
    std::mt19937 random(std::random_device{}());
    std::chrono::milliseconds base = options.firstRetryDelay;
    // Waits between half and all of the current delay, so that many stations do not come back
    // at once after the broker restarts, then doubles it; false when stopping.
    const auto backOff = [&] {
      // With a base of 1000 ms the wait is 500 to 1000 ms, the next one 1000 to 2000, and so on
      // until base reaches maxRetryDelay.
      std::uniform_int_distribution<long> jitter(base.count() / 2, base.count());
      if (!pause(std::chrono::milliseconds(jitter(random)))) return false;
      base = std::min(base * 2, options.maxRetryDelay);
      return true;
    };
    while (!stopping) {
      // A refusal left from the last attempt would otherwise hide the reason this one fails.
      refusal.reset();
      if (const int unreachable =
              probeTcp(options.host, options.port, wakeFd, std::chrono::seconds(10))) {
        if (unreachable == EINTR) break;
        report(Connection{
            false,
            unreachable < 0 ? errorText(MOSQ_ERR_EAI, 0) : errorText(MOSQ_ERR_ERRNO, unreachable),
            0});
        if (!backOff()) break;
        continue;
      }
      // Cleared so that an errno left by an earlier call is not reported as the cause.
      errno = 0;
      int rc = mosquitto_connect_bind_v5(mosq, options.host.c_str(), options.port,
                                         options.keepAliveSeconds, nullptr, connectProperties.list);
      int error = errno;
      bool wasConnected = false;
      if (rc == MOSQ_ERR_SUCCESS) {
        while (!stopping) {
          errno = 0;
          // Returns after at most about a second on a quiet connection, so `stopping` is checked
          // regularly.
          rc = mosquitto_loop(mosq, 1000, 1);
          error = errno;
          // Looked at before rc, so a pass that is accepted and then fails still counts as a
          // connection and resets the delay.
          if (connected) wasConnected = true;
          if (rc != MOSQ_ERR_SUCCESS) break;
        }
      }
      if (stopping) {
        // Sends the DISCONNECT that stop() asked for (again, in case it came before the
        // connection), so the broker ends the connection cleanly.
        if (connected) {
          mosquitto_disconnect_v5(mosq, MQTT_RC_DISCONNECT_WITH_WILL_MSG, nullptr);
          // At most ten passes of 100 ms, so an unresponsive broker holds up stop() for about a
          // second. An error, as after the connection has closed, ends it sooner.
          for (int i = 0; i < 10 && mosquitto_loop(mosq, 100, 1) == MOSQ_ERR_SUCCESS; ++i) {
          }
        }
        connected = false;
        // Leaves without a report: the owner is not told of a disconnection it asked for.
        break;
      }
      connected = false;
      if (wasConnected) base = options.firstRetryDelay;  // a lost connection starts over
      // A refusal comes first because the broker's reason code says more than the loop's error.
      report(Connection{false, refusal ? refusalText(*refusal) : errorText(rc, error), 0});
      if (!backOff()) break;
    }
  }
};

MqttClient::MqttClient(Options options, Callbacks callbacks) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->callbacks = std::move(callbacks);
}

MqttClient::~MqttClient() {
  stop();
}

void MqttClient::start() {
  // A second start() while the thread exists does nothing.
  if (impl_->thread.joinable()) return;
  if (!impl_->setUp()) {
    // Reported on the caller's thread, as the client's own thread does not exist yet.
    impl_->report(Connection{false, "the client could not be set up (TLS files?)", 0});
    return;
  }
  impl_->thread = std::thread([this] { impl_->run(); });
}

void MqttClient::stop() {
  {
    // The flag changes under the mutex, so pause() cannot check it, miss the notification and then
    // sleep out its whole delay.
    std::lock_guard lock(impl_->mutex);
    // Later calls return here, without waiting for the first one to finish joining.
    if (impl_->stopping.exchange(true)) return;
  }
  impl_->wake.notify_all();
  if (impl_->wakeFd >= 0) {
    const std::uint64_t one = 1;
    // Nothing reads the eventfd, so it stays readable and also ends a probe that begins after
    // this.
    [[maybe_unused]] const auto written = ::write(impl_->wakeFd, &one, sizeof one);
  }
  // The broker publishes the will ("offline") as it would for a lost connection; the session
  // stays, so messages published meanwhile wait for the next start.
  if (impl_->mosq) mosquitto_disconnect_v5(impl_->mosq, MQTT_RC_DISCONNECT_WITH_WILL_MSG, nullptr);
  // Callbacks run on the thread joined here, so they must not call stop().
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool MqttClient::publish(const MqttMessage& message) {
  // False until start() has set the client up.
  if (!impl_->mosq) return false;
  PropertyList properties;
  if (!message.contentType.empty()) {
    mosquitto_property_add_string(&properties.list, MQTT_PROP_CONTENT_TYPE,
                                  message.contentType.c_str());
  }
  if (!message.responseTopic.empty()) {
    mosquitto_property_add_string(&properties.list, MQTT_PROP_RESPONSE_TOPIC,
                                  message.responseTopic.c_str());
  }
  if (message.correlationData) {
    mosquitto_property_add_binary(&properties.list, MQTT_PROP_CORRELATION_DATA,
                                  message.correlationData->data(),
                                  static_cast<std::uint16_t>(message.correlationData->size()));
  }
  if (message.expiryInterval) {
    mosquitto_property_add_int32(&properties.list, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL,
                                 *message.expiryInterval);
  }
  for (const auto& [name, value] : message.userProperties) {
    mosquitto_property_add_string_pair(&properties.list, MQTT_PROP_USER_PROPERTY, name.c_str(),
                                       value.c_str());
  }
  // True means the library has accepted the message, not that the broker has it; QoS 1 delivery
  // follows from the loop. The property list remains this function's to free.
  return mosquitto_publish_v5(impl_->mosq, nullptr, message.topic.c_str(),
                              static_cast<int>(message.payload.size()), message.payload.data(), 1,
                              message.retain, properties.list) == MOSQ_ERR_SUCCESS;
}

}  // namespace printagent
