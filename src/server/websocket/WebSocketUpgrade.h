// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"

namespace printagent {

/// The WebSocket (RFC 6455, version 13) upgrade of a GET request: its checks, refusals and
/// the 101 answer.
class WebSocketUpgrade {
 public:
  struct Outcome {
    HttpReply reply;
    /// True when the reply is the 101 answer: once it is sent, the connection speaks WebSocket.
    bool accepted = false;
  };

  /// Checks the request and answers it: 400 refusals (Upgrade, Connection, key and version
  /// headers, supported version) or 101 with the accept key. The answer names no sub-protocol
  /// and no extension, whatever the client offers: the print session speaks plain frames.
  static Outcome answer(const HttpRequest& request);

  /// Base64 of the SHA-1 of key + the RFC 6455 GUID.
  static std::string acceptKey(std::string_view key);
};

}  // namespace printagent
