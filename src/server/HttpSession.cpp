// SPDX-License-Identifier: Apache-2.0
#include "server/HttpSession.h"

#include <asio/buffer.hpp>
#include <asio/write.hpp>
#include <cstring>

#include "server/PrintMessages.h"
#include "server/Router.h"
#include "server/WebSocketConnection.h"
#include "server/WebSocketPrinterHandler.h"

namespace printagent {

namespace {

// Serves one TCP connection as a chain of asynchronous steps: bytes are read into a buffer and fed
// to http_parser, whose callbacks build the current request, which is then routed and answered.
// When the answer is written, the chain goes back to the buffered bytes, drains and closes the
// connection, or gives the socket to a WebSocketConnection. No read starts while an answer is
// being written, so the request, buffer and outgoing text need no lock. Each pending operation
// holds a shared_ptr to the session, which keeps those members alive until its handler has run.
constexpr std::size_t kReadChunk = 8 * 1024;

// http_parser calls plain functions, so the session travels in parser->data. The pointer stays
// valid because a session cannot be copied and the parser is its member.
HttpSession* sessionOf(http_parser* parser) {
  return static_cast<HttpSession*>(parser->data);
}

}  // namespace

HttpSession::HttpSession(asio::ip::tcp::socket socket,
                         std::shared_ptr<const ServerEnvironment> environment,
                         std::shared_ptr<const ResponseCompressionFilter> compression,
                         std::shared_ptr<void> connectionSlot)
    : socket_(std::move(socket)),
      environment_(std::move(environment)),
      compression_(std::move(compression)),
      connectionSlot_(std::move(connectionSlot)) {
  http_parser_init(&parser_, HTTP_REQUEST);
  parser_.data = this;
}

// After an upgrade the socket has been moved out and is no longer open, so this leaves the
// WebSocket connection alone.
HttpSession::~HttpSession() {
  closeSocket();
}

// Call it only once a shared_ptr owns the session: readMore uses shared_from_this, which would
// throw in the constructor.
void HttpSession::start() {
  readMore();
}

int HttpSession::onMessageBegin(http_parser* parser) {
  HttpSession* session = sessionOf(parser);
  session->request_ = std::make_shared<HttpRequest>();
  session->headerField_.clear();
  session->headerValue_.clear();
  session->inHeaderValue_ = false;
  session->headerBytes_ = 0;
  return 0;
}

// Counts the target, field names and values, not the separators between them. The limit is
// inclusive: with 65536, a total of 65536 passes and 65537 fails. The flag lets parseReceived
// answer 431 rather than 400, since the parser itself only reports a failed callback.
bool HttpSession::countHeaderBytes(std::size_t length) {
  headerBytes_ += length;
  if (headerBytes_ <= environment_->options.maxHeaderSize) return true;
  headerTooLarge_ = true;
  return false;
}

int HttpSession::onUrl(http_parser* parser, const char* at, std::size_t length) {
  HttpSession* session = sessionOf(parser);
  if (!session->countHeaderBytes(length)) return 1;
  session->request_->target.append(at, length);
  return 0;
}

int HttpSession::onHeaderField(http_parser* parser, const char* at, std::size_t length) {
  HttpSession* session = sessionOf(parser);
  if (!session->countHeaderBytes(length)) return 1;
  // The parser may deliver a name or value in several pieces, for example "Ho" and then "st", so
  // pieces are appended. Only a name piece that follows a value shows that the previous header is
  // complete.
  if (session->inHeaderValue_) session->finishHeader();
  session->headerField_.append(at, length);
  return 0;
}

int HttpSession::onHeaderValue(http_parser* parser, const char* at, std::size_t length) {
  HttpSession* session = sessionOf(parser);
  if (!session->countHeaderBytes(length)) return 1;
  session->headerValue_.append(at, length);
  session->inHeaderValue_ = true;
  return 0;
}

int HttpSession::onHeadersComplete(http_parser* parser) {
  HttpSession* session = sessionOf(parser);
  // No further name follows the last header, so it is stored here.
  if (session->inHeaderValue_) session->finishHeader();
  HttpRequest& request = *session->request_;
  request.method = http_method_str(static_cast<http_method>(parser->method));
  request.httpMajor = parser->http_major;
  request.httpMinor = parser->http_minor;
  request.keepAlive = http_should_keep_alive(parser) != 0;
  // "/printer?x=1" gives "/printer"; without "?" or "#" the search returns npos and the whole
  // target is kept.
  request.path = request.target.substr(0, request.target.find_first_of("?#"));
  return 0;
}

int HttpSession::onMessageComplete(http_parser* parser) {
  sessionOf(parser)->messageComplete_ = true;
  // One request at a time: the rest of the bytes wait until this one is answered.
  http_parser_pause(parser, 1);
  return 0;
}

void HttpSession::finishHeader() {
  std::string_view value(headerValue_);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // The value is copied out before headerValue_ is cleared, because the view points into it. The
  // moved-from name is cleared too, as its content is unspecified after the move.
  request_->headers.emplace_back(std::move(headerField_), std::string(value));
  headerField_.clear();
  headerValue_.clear();
  inHeaderValue_ = false;
}

void HttpSession::readMore() {
  // Once all bytes are parsed, both offsets return to 0, so the same storage is used again instead
  // of growing with each read.
  if (begin_ == end_) begin_ = end_ = 0;
  if (buffer_.size() - end_ < kReadChunk) buffer_.resize(end_ + kReadChunk);
  socket_.async_read_some(
      asio::buffer(buffer_.data() + end_, buffer_.size() - end_),
      [self = shared_from_this()](const std::error_code& error, std::size_t size) {
        // The client closing its side also arrives here as an error (end of file).
        if (error) {
          self->closeSocket();
          return;
        }
        self->end_ += size;
        self->parseReceived();
      });
}

void HttpSession::parseReceived() {
  static const http_parser_settings settings = [] {
    http_parser_settings s;
    // Callbacks not set below stay null, so the bytes of a request body are parsed over and not
    // kept.
    http_parser_settings_init(&s);
    s.on_message_begin = &HttpSession::onMessageBegin;
    s.on_url = &HttpSession::onUrl;
    s.on_header_field = &HttpSession::onHeaderField;
    s.on_header_value = &HttpSession::onHeaderValue;
    s.on_headers_complete = &HttpSession::onHeadersComplete;
    s.on_message_complete = &HttpSession::onMessageComplete;
    return s;
  }();
  while (begin_ < end_) {
    std::size_t parsed =
        http_parser_execute(&parser_, &settings, buffer_.data() + begin_, end_ - begin_);
    // Bytes after the finished request stay between begin_ and end_. If one read brings two
    // requests of 100 bytes, begin_ is 100 and end_ is 200 while the first is answered, and the
    // second is parsed after that.
    begin_ += parsed;
    http_errno error = HTTP_PARSER_ERRNO(&parser_);
    // Checked before the error, because the pause set in onMessageComplete is itself reported as
    // an error and would otherwise be answered 400.
    if (messageComplete_) {
      messageComplete_ = false;
      if (error == HPE_PAUSED) http_parser_pause(&parser_, 0);
      // After an upgrade request the parser stops; a refused one is followed by plain HTTP.
      if (parser_.upgrade) {
        http_parser_init(&parser_, HTTP_REQUEST);
        parser_.data = this;
      }
      handleRequest();
      return;
    }
    if (error != HPE_OK) {
      HttpReply reply;
      reply.status = headerTooLarge_ || error == HPE_HEADER_OVERFLOW ? 431 : 400;
      // The parser cannot continue after an error, so the connection is not kept alive.
      send(std::move(reply), false, false, nullptr);
      return;
    }
  }
  readMore();
}

void HttpSession::handleRequest() {
  RouteDecision decision = routeRequest(*request_, environment_->options);
  std::shared_ptr<WebSocketPrinterHandler> handler;
  // A handler exists only for an accepted upgrade, and its presence is what tells send to hand the
  // socket over. Only the other replies go through compression.
  if (decision.upgradeToPrintSession) {
    handler = std::make_shared<WebSocketPrinterHandler>(environment_);
  } else {
    compression_->apply(*request_, decision.reply);
  }
  send(std::move(decision.reply), request_->keepAlive, request_->method == "HEAD",
       std::move(handler));
}

void HttpSession::send(HttpReply reply, bool keepAlive, bool headOnly,
                       std::shared_ptr<WebSocketPrinterHandler> handler) {
  // The write refers to this text without copying it, so it is a member and must not change until
  // the handler runs.
  outgoing_ = reply.serializeHead(keepAlive);
  if (!headOnly && !reply.switchingProtocols) outgoing_.append(reply.body);
  asio::async_write(socket_, asio::buffer(outgoing_),
                    [self = shared_from_this(), keepAlive, handler = std::move(handler)](
                        const std::error_code& error, std::size_t) {
                      if (error) {
                        self->closeSocket();
                        return;
                      }
                      if (handler) {
                        // The client may have sent WebSocket bytes right behind its upgrade
                        // request; they are passed on because the socket will not deliver them
                        // again. The view points into buffer_, which self keeps alive during this
                        // handler.
                        std::string_view received(self->buffer_.data() + self->begin_,
                                                  self->end_ - self->begin_);
                        auto connection = std::make_shared<WebSocketConnection>(
                            std::move(self->socket_), received,
                            self->environment_->options.maxMessageSize, kJobPadding);
                        // The slot is moved, not released, so the connection stays counted while
                        // it speaks WebSocket.
                        connection->holdWhileOpen(std::move(self->connectionSlot_));
                        handler->startSession(std::move(self->request_), std::move(connection));
                        return;
                      }
                      if (!keepAlive) {
                        self->discardInputAndClose();
                        return;
                      }
                      self->outgoing_.clear();
                      // Parses what is already buffered first; with nothing left, this starts the
                      // next read.
                      self->parseReceived();
                    });
}

void HttpSession::discardInputAndClose() {
  // Closing with unread input makes the kernel reset the connection, and a reset can destroy
  // the answer before the client reads it (a refused request still being sent): stop sending,
  // read away what the client still sends until it closes, within a byte and time bound.
  std::error_code error;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, error);
  if (error) {
    closeSocket();
    return;
  }
  lingerTimer_ =
      std::make_unique<asio::steady_timer>(socket_.get_executor(), std::chrono::seconds(2));
  // Closing the socket also ends the pending read with an error, which finishes discardMore. A
  // cancelled timer reports an error and does nothing.
  lingerTimer_->async_wait([self = shared_from_this()](const std::error_code& timerError) {
    if (!timerError) self->closeSocket();
  });
  discardMore(0);
}

void HttpSession::discardMore(std::size_t discarded) {
  constexpr std::size_t kMaxDiscarded = 1024 * 1024;
  if (buffer_.size() < 16 * 1024) buffer_.resize(16 * 1024);
  // Each read overwrites the buffer from its start, since its content is no longer needed.
  socket_.async_read_some(
      asio::buffer(buffer_),
      [self = shared_from_this(), discarded](const std::error_code& error, std::size_t size) {
        // With 1040384 bytes already discarded, a read of 8192 reaches 1048576 and closes.
        // Cancelling the timer lets its handler drop its reference to the session now instead of
        // at the time limit.
        if (error || discarded + size >= kMaxDiscarded) {
          if (self->lingerTimer_) self->lingerTimer_->cancel();
          self->closeSocket();
          return;
        }
        self->discardMore(discarded + size);
      });
}

void HttpSession::closeSocket() {
  // The timer, a failed read and the destructor can each get here, so a second call must do
  // nothing.
  if (!socket_.is_open()) return;
  std::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  connectionSlot_.reset();
}

}  // namespace printagent
