// SPDX-License-Identifier: Apache-2.0
#include "server/endpoints/WebSocketSession.h"

#include <utility>

namespace printagent {

// Runs a session as a chain of single reads: startSession() begins it, each frame goes to the
// derived class's handleFrame(), and that class calls readNext() to continue. The pending read's
// callback holds the session, so a chain that isn't continued lets the session go unless something
// else holds it.
WebSocketSession::WebSocketSession(std::shared_ptr<const ServerEnvironment> environment,
                                   std::shared_ptr<PrintBudget> budget,
                                   std::shared_ptr<SessionRegistry> sessions)
    : environment_(std::move(environment)),
      gate_(std::move(budget)),
      sessions_(std::move(sessions)) {}

WebSocketSession::~WebSocketSession() {
  // Jobs that go on after this session hold its mailbox: nothing reaches the session now.
  if (mailbox_) mailbox_->detach();
}

void WebSocketSession::startSession(std::shared_ptr<const HttpRequest> request,
                                    std::shared_ptr<WebSocketConnection> connection) {
  request_ = std::move(request);
  connection_ = connection;
  connection->guarded([&] {
    // Set before registration and begin(), so both a stop and the derived class find a mailbox in
    // place. Without a registry the session makes its own.
    mailbox_ = sessions_ ? sessions_->openMailbox(connection->loop())
                         : std::make_shared<Mailbox>(connection->loop());
    if (sessions_) {
      registration_ =
          sessions_->addOn(connection->loop(), shared_from_this(), &WebSocketSession::stopSession);
    }
    begin();
    readNext();
  });
}

void WebSocketSession::readNext() {
  auto connection = connection_.lock();
  // Once the connection is gone the chain ends here without a call to handleFrame().
  if (!connection) return;
  connection->readFrame(buffer_,
                        [self = shared_from_this()](auto frame) { self->handleFrame(frame); });
}

void WebSocketSession::stopSession() {
  auto connection = connection_.lock();
  if (!connection) return;
  connection->guarded([&] {
    stopping();
    connection->finishReceived();
    gate_.stop();
  });
}

}  // namespace printagent
