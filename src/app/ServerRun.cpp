// SPDX-License-Identifier: Apache-2.0
#include "app/ServerRun.h"

#include "platform/NotificationNames.h"

namespace printagent {

// Puts a private notification centre between a server thread and the application's own. The
// constructor registers the forwarders on it and swaps it into the environment before the thread
// object takes that environment over.
ServerRun::ServerRun(std::int64_t port, ServerEnvironment environment, std::mutex& gate)
    : target_(environment.notifications), gate_(gate) {
  for (const char* name :
       {kServerStartNotification, kServerLaunchFailureNotification, kServerErrorNotification}) {
    announcements_.addObserver(name, [this, name](const UserInfo& userInfo) {
      // open_ is read under the gate, so nothing is forwarded once a closing caller has released
      // it.
      std::lock_guard lock(gate_);
      if (open_ && target_ != nullptr) target_->post(name, userInfo);
    });
  }
  environment.notifications = &announcements_;
  thread_ = std::make_unique<WebsocketServerThread>(port, std::move(environment));
}

// The thread goes first: it may still be posting through announcements_.
ServerRun::~ServerRun() {
  thread_.reset();
}

}  // namespace printagent
