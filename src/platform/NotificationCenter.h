// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace printagent {

/// The user information of an in-process notification: keys to values of any kind.
using UserInfo = std::map<std::string, std::any>;

/// In-process notifications. A posted name reaches every observer registered for it
/// synchronously, on the posting thread, before post() returns. Thread-safe.
class NotificationCenter {
 public:
  using Observer = std::function<void(const UserInfo&)>;
  using Token = std::uint64_t;

  /// The process's default centre.
  static NotificationCenter& defaultCenter();

  /// Registers an observer for a name; the token removes it again.
  Token addObserver(std::string name, Observer observer);
  void removeObserver(Token token);

  /// Runs the observers of the name, in registration order. Observers may add or remove
  /// observers while they run; such changes apply from the next post.
  void post(const std::string& name, const UserInfo& userInfo = {});

 private:
  struct Entry {
    Token token;
    std::string name;
    std::shared_ptr<const Observer> observer;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
  Token nextToken_ = 1;
};

}  // namespace printagent
