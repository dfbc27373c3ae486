// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "server/HttpRequest.h"
#include "server/MessageBuffer.h"
#include "server/ServerEnvironment.h"
#include "server/WebSocketConnection.h"

namespace printagent {

/// The print session of one WebSocket connection: assembles each message, decodes it as a
/// print job, hands a matched job to the main queue and answers; one message at a time, the
/// next read only after the answer has been written. Runs on the connection's worker thread.
class WebSocketPrinterHandler : public std::enable_shared_from_this<WebSocketPrinterHandler> {
 public:
  explicit WebSocketPrinterHandler(std::shared_ptr<const ServerEnvironment> environment);

  /// Starts reading; called once, after the 101 answer has been sent.
  void startSession(std::shared_ptr<const HttpRequest> request,
                    std::shared_ptr<WebSocketConnection> connection);

 private:
  void readNext();
  void handleFrame(std::optional<WebSocketConnection::Frame> frame);
  void reply(std::int64_t status, std::string_view message);

  std::shared_ptr<const ServerEnvironment> environment_;
  MessageBuffer buffer_;
  std::shared_ptr<const HttpRequest> request_;
  std::shared_ptr<WebSocketConnection> connection_;
};

}  // namespace printagent
