#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/HttpReply.h"
#include "server/HttpRequest.h"

namespace printagent {

class WebSocketPrinterHandler;

/// The WebSocket (RFC 6455, version 13) upgrade of a GET request: its checks, refusals and
/// the 101 answer.
class WebSocketUpgrade {
 public:
  /// Makes the session handler of one upgrade, given the request and the sub-protocols the
  /// client asked for; nothing refuses the upgrade.
  using Producer = std::function<std::shared_ptr<WebSocketPrinterHandler>(
      const HttpRequest& request, const std::vector<std::string>& subprotocols)>;

  struct Outcome {
    HttpReply reply;
    /// Set only when the reply is the 101 answer; it gets the connection once that is sent.
    std::shared_ptr<WebSocketPrinterHandler> handler;
  };

  /// Checks the request and answers it: 400 refusals (Upgrade, Connection, key and version
  /// headers, supported version, producer) or 101 with the accept key and, only when the
  /// handler declares one, its sub-protocol. Never names an extension.
  static Outcome answer(const HttpRequest& request, const Producer& producer);

  /// Base64 of the SHA-1 of key + the RFC 6455 GUID.
  static std::string acceptKey(std::string_view key);

  /// The Sec-WebSocket-Protocol value split at commas, leading blanks removed, empty pieces
  /// dropped.
  static std::vector<std::string> requestedProtocols(std::string_view value);
};

}  // namespace printagent
