// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>

#include "notify/StdoutNotifier.h"
#include "notify/UserNotifier.h"

namespace printagent {

/// Every notification as a line on standard output, and on the desktop too when a desktop
/// notifier is given. Actions on notifications come from the desktop one only.
class TeeNotifier : public UserNotifier {
 public:
  explicit TeeNotifier(std::unique_ptr<UserNotifier> desktop);

  void post(const UserNotification& notification) override;
  void setResponseHandler(ResponseHandler handler) override;

 private:
  StdoutNotifier lines_;
  std::unique_ptr<UserNotifier> desktop_;
};

}  // namespace printagent
