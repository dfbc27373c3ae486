// SPDX-License-Identifier: Apache-2.0
#include "server/websocket/DeferredReads.h"

#include <asio/post.hpp>

#include "server/websocket/WebSocketConnection.h"

namespace printagent {

asio::execution_context::id DeferredReads::id;

DeferredReads::DeferredReads(asio::execution_context& context)
    : asio::execution_context::service(context) {}

void DeferredReads::defer(std::shared_ptr<WebSocketConnection> connection,
                          const asio::any_io_executor& executor) {
  if (!flushPosted_) {
    asio::post(executor, [this] { flush(); });
    flushPosted_ = true;
  }
  waiting_.push_back(std::move(connection));
}

void DeferredReads::flush() {
  flushPosted_ = false;
  // Reads started now may complete at once and defer again: those wait for the next flush.
  starting_.swap(waiting_);
  for (auto& connection : starting_) {
    WebSocketConnection* reader = connection.get();
    reader->startDeferredRead(std::move(connection));
  }
  starting_.clear();
}

void DeferredReads::shutdown() {
  // The context is going away with the flush still queued: the connections are let go.
  waiting_.clear();
  starting_.clear();
}

}  // namespace printagent
