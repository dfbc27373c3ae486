// SPDX-License-Identifier: Apache-2.0
#include "notify/FreedesktopNotifier.h"

#include <dbus/dbus.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "notify/NotificationText.h"
#include "platform/AlternateSignalStack.h"

namespace printagent {

namespace {

// Shows notifications by calling Notify on the session bus and turns the server's signals back
// into calls of a response handler. post() only queues a notification and writes to an eventfd;
// one bus thread wakes from poll, sends what is queued and dispatches what has arrived. Each reply
// ties the caller's identifier to the server's numeric id, which lets a later post replace the
// notification and lets a signal find its identifier. connect() finishes the bus setup before it
// starts the thread, and the destructor joins the thread before the connection goes away.
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Appends one entry of an a{sv} dictionary. The containers must be closed innermost first, and
// libdbus takes the address of a char pointer for a string, hence the local valueText.
void appendStringVariant(DBusMessageIter* dictionary, const char* key, const std::string& value) {
  DBusMessageIter entry;
  DBusMessageIter variant;
  const char* valueText = value.c_str();
  dbus_message_iter_open_container(dictionary, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, DBUS_TYPE_STRING_AS_STRING, &variant);
  dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &valueText);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dictionary, &entry);
}

}  // namespace

// State shared by the callers and the bus thread. queueMutex guards queue and stopping,
// handlerMutex guards handler; they are separate so that a slow handler does not hold up post().
struct FreedesktopNotifier::Impl {
  Options options;
  DBusConnection* connection = nullptr;
  int wakeFd = -1;
  std::thread thread;

  std::mutex queueMutex;
  std::deque<UserNotification> queue;
  bool stopping = false;

  std::mutex handlerMutex;
  ResponseHandler handler;

  // Bus thread only.
  std::map<std::string, std::uint32_t> idByIdentifier;
  std::map<std::uint32_t, std::string> identifierById;
  // Bus name that sent the latest successful Notify reply. It is the server's unique name, which
  // its signals carry too, so comparing them with kService would not match. Empty until the first
  // success, so earlier signals are ignored.
  std::string serverName;
  /// Whether the server reads bodies as markup ("body-markup"), once it has said so.
  std::optional<bool> bodyMarkup;

  // Also runs when connect() gives up halfway, hence the checks. A private connection must be
  // closed before its last reference is dropped.
  ~Impl() {
    if (connection != nullptr) {
      dbus_connection_close(connection);
      dbus_connection_unref(connection);
    }
    if (wakeFd >= 0) close(wakeFd);
  }

  // The eventfd adds up its writes, so several wakes before the next read merge into one. Nothing
  // is lost by that, because run() takes the whole queue each round.
  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wakeFd, &one, sizeof one);
  }

  void run() {
    const AlternateSignalStack signalStack;
    const int busFd = [this] {
      int fd = -1;
      return dbus_connection_get_unix_fd(connection, &fd) ? fd : -1;
    }();
    for (;;) {
      std::deque<UserNotification> batch;
      {
        std::lock_guard lock(queueMutex);
        if (stopping) return;
        // Takes everything at once, so the lock is free during the bus calls below, each of which
        // may last up to callTimeout.
        batch.swap(queue);
      }
      for (const auto& notification : batch) {
        dispatchIncoming();  // a NotificationClosed read meanwhile must count for this post
        send(notification);
      }
      // Signals that libdbus read while waiting for a reply sit in its own queue and no longer
      // make the socket readable; without this call poll could sleep on them.
      dispatchIncoming();
      pollfd fds[2] = {{wakeFd, POLLIN, 0}, {busFd, POLLIN, 0}};
      // A post made after the swap has left the eventfd readable, so this returns at once. Without
      // a bus descriptor only the eventfd is watched.
      const int ready = ::poll(fds, busFd >= 0 ? 2 : 1, -1);
      if (ready < 0) continue;
      if (fds[0].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = read(wakeFd, &count, sizeof count);
      }
      if (busFd >= 0 && fds[1].revents != 0) {
        // Only moves bytes, without waiting; the messages are dispatched in the next round.
        if (!dbus_connection_read_write(connection, 0)) {
          // Disconnected: keep draining posts so callers never block, but send nothing.
          waitForStopDroppingPosts();
          return;
        }
      }
    }
  }

  void dispatchIncoming() {
    while (dbus_connection_dispatch(connection) == DBUS_DISPATCH_DATA_REMAINS) {
    }
  }

  void waitForStopDroppingPosts() {
    for (;;) {
      {
        std::lock_guard lock(queueMutex);
        // Cleared under the same lock as the stopping check, so posts made after the disconnect do
        // not pile up.
        queue.clear();
        if (stopping) return;
      }
      pollfd fd = {wakeFd, POLLIN, 0};
      if (::poll(&fd, 1, -1) > 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = read(wakeFd, &count, sizeof count);
      }
    }
  }

  // Asks the server once per connection whether it reads bodies as markup. While it has not
  // answered, bodies are escaped: shown with visible entities at worst, never as markup.
  bool serverReadsMarkup() {
    // Only a well-formed answer is remembered; after a failure the next send asks again.
    if (bodyMarkup) return *bodyMarkup;
    DBusMessage* message =
        dbus_message_new_method_call(kService, kPath, kInterface, "GetCapabilities");
    if (message == nullptr) return true;
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(
        connection, message, static_cast<int>(options.callTimeout.count()), &error);
    dbus_message_unref(message);
    dbus_error_free(&error);
    if (reply == nullptr) return true;
    DBusMessageIter arguments;
    if (dbus_message_iter_init(reply, &arguments) &&
        dbus_message_iter_get_arg_type(&arguments) == DBUS_TYPE_ARRAY &&
        dbus_message_iter_get_element_type(&arguments) == DBUS_TYPE_STRING) {
      bool markup = false;
      DBusMessageIter capabilities;
      dbus_message_iter_recurse(&arguments, &capabilities);
      while (dbus_message_iter_get_arg_type(&capabilities) == DBUS_TYPE_STRING) {
        const char* capability = nullptr;
        dbus_message_iter_get_basic(&capabilities, &capability);
        // A list without this entry, even an empty one, counts as a definite no.
        if (capability != nullptr && std::string_view(capability) == "body-markup") markup = true;
        dbus_message_iter_next(&capabilities);
      }
      bodyMarkup = markup;
    }
    dbus_message_unref(reply);
    return bodyMarkup.value_or(true);
  }

  void send(const UserNotification& notification) {
    // With markup, "a<b" goes out as "a&lt;b". The string is a local because body below points
    // into it.
    const std::string bodyText =
        serverReadsMarkup() ? escapedBodyMarkup(notification.body) : notification.body;
    DBusMessage* message = dbus_message_new_method_call(kService, kPath, kInterface, "Notify");
    if (message == nullptr) return;
    const auto known = idByIdentifier.find(notification.identifier);
    // In the Notify call 0 asks for a new notification; server ids are never 0.
    const dbus_uint32_t replacesId = known == idByIdentifier.end() ? 0 : known->second;
    const char* appName = options.appName.c_str();
    const char* appIcon = options.appIcon.c_str();
    const char* summary = notification.title.c_str();
    const char* body = bodyText.c_str();
    // -1 leaves the display time to the server.
    const dbus_int32_t expireTimeout = -1;

    DBusMessageIter arguments;
    dbus_message_iter_init_append(message, &arguments);
    // Notify takes its arguments by position with the signature susssasa{sv}i, so the order of
    // these appends is fixed.
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &appName);
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_UINT32, &replacesId);
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &appIcon);
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &summary);
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &body);

    DBusMessageIter actions;
    dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING,
                                     &actions);
    // Actions are a flat list of key and label pairs. The array is written even when it is empty,
    // since the signature requires it.
    if (notification.offersDefaultAction) {
      const char* key = kDefaultActionIdentifier;
      const char* label = "Show";
      dbus_message_iter_append_basic(&actions, DBUS_TYPE_STRING, &key);
      dbus_message_iter_append_basic(&actions, DBUS_TYPE_STRING, &label);
    }
    dbus_message_iter_close_container(&arguments, &actions);

    DBusMessageIter hints;
    dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &hints);
    if (notification.defaultSound) appendStringVariant(&hints, "sound-name", "message-new-instant");
    if (notification.category) appendStringVariant(&hints, "category", *notification.category);
    dbus_message_iter_close_container(&arguments, &hints);
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_INT32, &expireTimeout);

    DBusError error;
    dbus_error_init(&error);
    // Blocks the bus thread only. Signals that arrive meanwhile wait for the next
    // dispatchIncoming().
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(
        connection, message, static_cast<int>(options.callTimeout.count()), &error);
    dbus_message_unref(message);
    if (reply == nullptr) {
      dbus_error_free(&error);
      return;
    }
    dbus_uint32_t id = 0;
    if (dbus_message_get_args(reply, &error, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID) && id != 0) {
      if (const char* sender = dbus_message_get_sender(reply)) serverName = sender;
      // The server may answer with another id than the one to replace. If 7 was asked for and 9
      // came back, 7 is forgotten, and a late signal about it finds no identifier.
      if (replacesId != 0 && replacesId != id) identifierById.erase(replacesId);
      idByIdentifier[notification.identifier] = id;
      identifierById[id] = notification.identifier;
    }
    dbus_error_free(&error);
    dbus_message_unref(reply);
  }

  // Runs on the bus thread while dispatching.
  DBusHandlerResult onMessage(DBusMessage* message) {
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_SIGNAL ||
        !dbus_message_has_interface(message, kInterface)) {
      return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    // Only the server that answered our Notify calls speaks for our notifications.
    const char* sender = dbus_message_get_sender(message);
    if (sender == nullptr || serverName != sender) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;

    DBusError error;
    dbus_error_init(&error);
    dbus_uint32_t id = 0;
    if (dbus_message_is_signal(message, kInterface, "ActionInvoked")) {
      const char* action = nullptr;
      if (dbus_message_get_args(message, &error, DBUS_TYPE_UINT32, &id, DBUS_TYPE_STRING, &action,
                                DBUS_TYPE_INVALID)) {
        const auto found = identifierById.find(id);
        if (found != identifierById.end()) {
          const std::string identifier = found->second;
          const std::string actionIdentifier = action;
          // Held during the call, so the handler must not call setResponseHandler(), which would
          // deadlock. It may call post(), which takes the other mutex.
          std::lock_guard lock(handlerMutex);
          if (handler) handler(identifier, actionIdentifier);
        }
      }
    } else if (dbus_message_is_signal(message, kInterface, "NotificationClosed")) {
      dbus_uint32_t reason = 0;
      if (dbus_message_get_args(message, &error, DBUS_TYPE_UINT32, &id, DBUS_TYPE_UINT32, &reason,
                                DBUS_TYPE_INVALID)) {
        const auto found = identifierById.find(id);
        if (found != identifierById.end()) {
          const auto current = idByIdentifier.find(found->second);
          // Forgets the identifier only if it still stands for this id; its next post then goes
          // out with replaces_id 0. The reverse entry is erased last because found->second is
          // needed here.
          if (current != idByIdentifier.end() && current->second == id) {
            idByIdentifier.erase(current);
          }
          identifierById.erase(found);
        }
      }
    }
    dbus_error_free(&error);
    return DBUS_HANDLER_RESULT_HANDLED;
  }

  // libdbus takes a plain function pointer, so the object comes in through data, as registered in
  // connect().
  static DBusHandlerResult filter(DBusConnection*, DBusMessage* message, void* data) {
    return static_cast<Impl*>(data)->onMessage(message);
  }
};

std::unique_ptr<FreedesktopNotifier> FreedesktopNotifier::connect(const std::string& busAddress,
                                                                  Options options) {
  std::string address = busAddress;
  if (address.empty()) {
    // Only an announced session bus: libdbus would otherwise try to launch one.
    const char* fromEnvironment = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (fromEnvironment == nullptr || *fromEnvironment == '\0') return nullptr;
    address = fromEnvironment;
  }
  dbus_threads_init_default();

  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  DBusError error;
  dbus_error_init(&error);
  // A private connection is not shared with other libdbus users in the process, so ~Impl may close
  // it.
  impl->connection = dbus_connection_open_private(address.c_str(), &error);
  if (impl->connection == nullptr) {
    dbus_error_free(&error);
    return nullptr;
  }
  // Losing the bus must not end the process; run() handles the disconnect itself.
  dbus_connection_set_exit_on_disconnect(impl->connection, FALSE);
  if (!dbus_bus_register(impl->connection, &error)) {
    dbus_error_free(&error);
    return nullptr;
  }
  // The bus delivers broadcast signals only to connections with a matching rule. Passing an error
  // makes the call wait for the bus's answer, so a refusal shows up below.
  dbus_bus_add_match(impl->connection,
                     "type='signal',sender='org.freedesktop.Notifications',"
                     "interface='org.freedesktop.Notifications',"
                     "path='/org/freedesktop/Notifications'",
                     &error);
  if (dbus_error_is_set(&error)) {
    dbus_error_free(&error);
    return nullptr;
  }
  if (!dbus_connection_add_filter(impl->connection, &Impl::filter, impl.get(), nullptr)) {
    return nullptr;
  }
  impl->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wakeFd < 0) return nullptr;
  // The Impl stays at the same address when its unique_ptr moves into the notifier, so the thread
  // and the filter may keep the raw pointer until the destructor.
  Impl* running = impl.get();
  impl->thread = std::thread([running] { running->run(); });
  return std::make_unique<FreedesktopNotifier>(std::move(impl));
}

FreedesktopNotifier::FreedesktopNotifier(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The flag must be set before the wake, or the thread could go back to sleep and join() would
// hang. Posts still queued are dropped, but a batch already taken is sent first, so this can wait
// for several call timeouts. It must not run inside the response handler, as the thread would join
// itself.
FreedesktopNotifier::~FreedesktopNotifier() {
  {
    std::lock_guard lock(impl_->queueMutex);
    impl_->stopping = true;
  }
  impl_->wake();
  impl_->thread.join();
  dbus_connection_remove_filter(impl_->connection, &Impl::filter, impl_.get());
}

void FreedesktopNotifier::post(const UserNotification& notification) {
  {
    std::lock_guard lock(impl_->queueMutex);
    if (impl_->stopping) return;
    impl_->queue.push_back(notification);
  }
  impl_->wake();
}

// Waits for a handler call in progress, so the old handler is no longer running once this returns.
// An empty handler makes clicks go unreported.
void FreedesktopNotifier::setResponseHandler(ResponseHandler handler) {
  std::lock_guard lock(impl_->handlerMutex);
  impl_->handler = std::move(handler);
}

}  // namespace printagent
