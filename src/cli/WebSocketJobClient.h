// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace printagent {

/// A one-shot client of the agent's WebSocket endpoints: connects, upgrades, sends its messages
/// and reads what the agent answers. Blocks the calling thread; throws nothing.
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

  /// One message to send: text, or binary.
  struct Outgoing {
    std::string payload;
    bool binary = false;
  };

  /// Upgrades on `path`, sends `messages` in order, then hands each message the agent sends to
  /// `received` until it answers true: the result is then `replied` with that message's text.
  static Result converse(const std::string& host, std::uint16_t port, const std::string& path,
                         std::vector<Outgoing> messages, const std::optional<std::string>& origin,
                         std::chrono::milliseconds timeout,
                         const std::function<bool(const std::string& message)>& received);
};

}  // namespace printagent
