// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace printagent {

/// A one-shot client of the agent's WebSocket endpoint: connects, upgrades on "/printer", sends
/// one text message and waits for its one reply. Blocks the calling thread; throws nothing.
class WebSocketJobClient {
 public:
  struct Result {
    enum class Outcome {
      replied,      // `text` is the reply's payload as received
      unreachable,  // no WebSocket endpoint answered at host:port; `text` says why
      failed,       // the endpoint answered the upgrade, then no reply came; `text` says why
      refused,      // the agent refused the upgrade for the Origin sent (HTTP 403)
    };
    Outcome outcome = Outcome::failed;
    std::string text;
  };

  /// Sends `message` (any size; masked in place, so taken by value) and returns the reply.
  /// The upgrade request carries `origin` as its Origin header, none when empty, as a web page
  /// of that origin would. The whole exchange gives up after `timeout`.
  static Result exchange(const std::string& host, std::uint16_t port, std::string message,
                         const std::optional<std::string>& origin,
                         std::chrono::milliseconds timeout);
};

}  // namespace printagent
