// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace printagent {

/// One HTTP answer before it is written.
struct HttpReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  /// Set by the WebSocket upgrade: the compression filter leaves this answer alone.
  bool skipCompression = false;
  /// For a 101 answer: no Content-Length and no body, the connection is handed over.
  bool switchingProtocols = false;

  void setHeader(std::string name, std::string value);
  /// The first header of that name (compared without regard to case), or empty.
  std::string_view header(std::string_view name) const;

  /// Status line and headers, ending in the blank line; adds Content-Length (of the body,
  /// also for HEAD) unless switching protocols, and "Connection: close" when not keepAlive.
  std::string serializeHead(bool keepAlive) const;

  static std::string_view reasonPhrase(int status);
};

}  // namespace printagent
