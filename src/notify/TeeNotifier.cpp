// SPDX-License-Identifier: Apache-2.0
#include "notify/TeeNotifier.h"

#include <cstdio>

namespace printagent {

// Writes each notification to standard output first, then passes it to the desktop notifier if one
// was given; without one, a response handler is simply discarded.
TeeNotifier::TeeNotifier(std::unique_ptr<UserNotifier> desktop)
    : lines_(stdout), desktop_(std::move(desktop)) {}

void TeeNotifier::post(const UserNotification& notification) {
  lines_.post(notification);
  if (desktop_) desktop_->post(notification);
}

void TeeNotifier::setResponseHandler(ResponseHandler handler) {
  if (desktop_) desktop_->setResponseHandler(std::move(handler));
}

}  // namespace printagent
