// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace printagent {

/// One user notification as the agent builds it.
struct UserNotification {
  /// A new notification replaces a shown one with the same identifier.
  std::string identifier;
  std::string title;
  std::string body;
  /// Play the desktop's default notification sound.
  bool defaultSound = false;
  std::optional<std::string> category;
  /// A click on the notification itself reports kDefaultActionIdentifier to the response
  /// handler; without this flag the desktop is not asked to offer the click.
  bool offersDefaultAction = false;
};

/// The action identifier of a click on the notification itself.
inline constexpr const char* kDefaultActionIdentifier = "default";

/// The desktop's notification centre. post() is fire-and-forget and callable from any thread.
class UserNotifier {
 public:
  /// Called with the notification's identifier and the action taken, on a thread of the
  /// notifier's choosing.
  using ResponseHandler =
      std::function<void(const std::string& identifier, const std::string& actionIdentifier)>;

  virtual ~UserNotifier() = default;

  virtual void post(const UserNotification& notification) = 0;

  /// Replaces the handler of user actions on notifications; an empty one drops them. When
  /// this returns, the previous handler is no longer running.
  virtual void setResponseHandler(ResponseHandler handler) = 0;
};

}  // namespace printagent
