// SPDX-License-Identifier: Apache-2.0
#include "server/WebSocketPrinterHandler.h"

#include <utility>

#include "platform/MainQueue.h"
#include "server/PrintMessages.h"

namespace printagent {

namespace {

// A message buffer larger than this is released after its message instead of being reused.
constexpr std::size_t kRetainedBufferCapacity = 64 * 1024;

}  // namespace

WebSocketPrinterHandler::WebSocketPrinterHandler(
    std::shared_ptr<const ServerEnvironment> environment)
    : environment_(std::move(environment)) {}

void WebSocketPrinterHandler::startSession(std::shared_ptr<const HttpRequest> request,
                                           std::shared_ptr<WebSocketConnection> connection) {
  request_ = std::move(request);
  connection_ = std::move(connection);
  readNext();
}

void WebSocketPrinterHandler::readNext() {
  connection_->readFrame(buffer_,
                         [self = shared_from_this()](auto frame) { self->handleFrame(frame); });
}

void WebSocketPrinterHandler::handleFrame(std::optional<WebSocketConnection::Frame> frame) {
  if (!frame) {
    connection_->close();
    return;
  }
  // The payload is already in buffer_; text, binary and continuation frames count alike.
  if (!frame->final) {
    readNext();
    return;
  }

  // The connection keeps kJobPadding spare capacity behind the payloads; check all the same.
  std::optional<PDFPrinterJob> job = buffer_.capacity() - buffer_.size() >= kJobPadding
                                         ? decodeJobPadded(buffer_.view())
                                         : decodeJob(buffer_.view());
  if (buffer_.capacity() > kRetainedBufferCapacity) {
    buffer_.release();
  } else {
    buffer_.clear();
  }

  if (!job) {
    reply(1, "Could not decode request");
    return;
  }
  const PrintHandoff& handoff = environment_->handoff;
  PrintHandoff::PrintWork work;
  if (handoff.prepare && handoff.mainQueue) {
    work = handoff.prepare(job->type, std::move(job->url), std::move(job->fileContent));
  }
  if (!work) {
    reply(1, "No matched printer: " + job->type);
    return;
  }
  handoff.mainQueue->post(std::move(work));
  reply(0, "Success");
}

void WebSocketPrinterHandler::reply(std::int64_t status, std::string_view message) {
  connection_->sendText(encodeResponse(status, message), true,
                        [self = shared_from_this()](bool) { self->readNext(); });
}

}  // namespace printagent
