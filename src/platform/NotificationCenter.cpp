// SPDX-License-Identifier: Apache-2.0
#include "platform/NotificationCenter.h"

#include <algorithm>

namespace printagent {

// Keeps observers registered by name in one process-wide center or in separate instances, and
// calls the matching ones on the posting thread. The mutex guards the entries and the token
// counter.
NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, Observer observer) {
  std::lock_guard lock(mutex_);
  const Token token = nextToken_++;
  entries_.push_back(
      {token, std::move(name), std::make_shared<const Observer>(std::move(observer))});
  return token;
}

void NotificationCenter::removeObserver(Token token) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [token](const Entry& entry) { return entry.token == token; });
}

void NotificationCenter::post(const std::string& name, const UserInfo& userInfo) {
  std::vector<std::shared_ptr<const Observer>> observers;
  {
    std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_) {
      if (entry.name == name) observers.push_back(entry.observer);
    }
  }
  // Called without the lock, so an observer may add, remove or post itself. One removed after the
  // copy was taken is still called, and the shared pointer keeps it alive.
  for (const auto& observer : observers) (*observer)(userInfo);
}

}  // namespace printagent
