// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "notify/UserNotifier.h"

namespace printagent {

/// User notifications through org.freedesktop.Notifications on a D-Bus session bus. A
/// notification replaces the one still shown under the same identifier (its id goes out as
/// replaces_id); a click on a notification reaches the response handler. Bodies go out with
/// "&", "<" and ">" escaped when the server reads them as markup (its "body-markup"
/// capability, asked once per connection), so a text from a web page is shown as it is. All
/// bus traffic runs on one thread of this object, so post() never blocks on the bus.
class FreedesktopNotifier : public UserNotifier {
 public:
  struct Options {
    std::string appName = "Print Agent";
    std::string appIcon = "printer";
    /// Longest wait for the notification server's answer to one Notify call.
    std::chrono::milliseconds callTimeout{5000};
  };

  /// Connects to the bus at `busAddress`, or to the session bus named by
  /// DBUS_SESSION_BUS_ADDRESS when the address is empty. Nothing when no bus is reachable.
  static std::unique_ptr<FreedesktopNotifier> connect(const std::string& busAddress,
                                                      Options options);

  ~FreedesktopNotifier() override;
  FreedesktopNotifier(const FreedesktopNotifier&) = delete;
  FreedesktopNotifier& operator=(const FreedesktopNotifier&) = delete;

  void post(const UserNotification& notification) override;
  /// The handler runs on the notifier's bus thread.
  void setResponseHandler(ResponseHandler handler) override;

  struct Impl;
  /// Use connect().
  explicit FreedesktopNotifier(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace printagent
