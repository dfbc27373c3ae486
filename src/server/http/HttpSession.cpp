// SPDX-License-Identifier: Apache-2.0
#include "server/http/HttpSession.h"

#include <unistd.h>

#include <asio/buffer.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <cstring>
#include <utility>

#include "server/endpoints/PrintMessages.h"
#include "server/endpoints/WebSocketJobsHandler.h"
#include "server/endpoints/WebSocketPrinterHandler.h"
#include "server/http/Router.h"
#include "server/loop/EventLoop.h"
#include "server/websocket/WebSocketConnection.h"

namespace printagent {

namespace {

constexpr std::size_t kReadChunk = 8 * 1024;
// Input read away after a refusal before the socket is closed regardless.
constexpr std::size_t kMaxDiscarded = 1024 * 1024;

// A socket that is closed unless released: an upgraded connection on its way to its loop is
// closed if the loop goes away first.
class OwnedSocket {
 public:
  explicit OwnedSocket(int socket) : socket_(socket) {}
  OwnedSocket(OwnedSocket&& other) noexcept : socket_(std::exchange(other.socket_, -1)) {}
  OwnedSocket& operator=(OwnedSocket&&) = delete;
  ~OwnedSocket() {
    if (socket_ >= 0) ::close(socket_);
  }
  int release() { return std::exchange(socket_, -1); }

 private:
  int socket_;
};

HttpSession* sessionOf(http_parser* parser) {
  return static_cast<HttpSession*>(parser->data);
}

// Runs a parser callback's body: no exception may unwind through the C parser, so a failure
// (out of memory) stops the parse instead.
template <typename Body>
int parserStep(bool& failed, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    failed = true;
    return 1;
  }
}

}  // namespace

HttpSession::HttpSession(asio::ip::tcp::socket socket,
                         std::shared_ptr<const ServerEnvironment> environment,
                         std::shared_ptr<const ResponseCompressionFilter> compression,
                         EventLoop& loop, std::shared_ptr<void> connectionSlot,
                         std::shared_ptr<SessionRegistry> sessions)
    : socket_(std::move(socket)),
      environment_(std::move(environment)),
      compression_(std::move(compression)),
      loop_(loop),
      connectionSlot_(std::move(connectionSlot)),
      timer_(socket_.get_executor()),
      sessions_(std::move(sessions)) {
  http_parser_init(&parser_, HTTP_REQUEST);
  parser_.data = this;
}

HttpSession::~HttpSession() {
  closeSocket();
}

void HttpSession::start() {
  // Called on the listener's strand: everything of the session runs on its socket's executor.
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->begin(); });
}

void HttpSession::begin() {
  guarded([&] {
    if (sessions_) {
      registration_ =
          sessions_->addOn(socket_.get_executor(), shared_from_this(), &HttpSession::stopSession);
    }
    armTimer(environment_->options.requestTimeout);
    readMore();
  });
}

int HttpSession::onMessageBegin(http_parser* parser) {
  HttpSession* session = sessionOf(parser);
  return parserStep(session->parserFailed_, [&] {
    session->request_ = std::make_shared<HttpRequest>();
    session->headerField_.clear();
    session->headerValue_.clear();
    session->inHeaderValue_ = false;
    session->headerBytes_ = 0;
    return 0;
  });
}

bool HttpSession::countHeaderBytes(std::size_t length) {
  headerBytes_ += length;
  if (headerBytes_ <= environment_->options.maxHeaderSize) return true;
  headerTooLarge_ = true;
  return false;
}

int HttpSession::onUrl(http_parser* parser, const char* at, std::size_t length) {
  HttpSession* session = sessionOf(parser);
  return parserStep(session->parserFailed_, [&] {
    if (!session->countHeaderBytes(length)) return 1;
    session->request_->target.append(at, length);
    return 0;
  });
}

int HttpSession::onHeaderField(http_parser* parser, const char* at, std::size_t length) {
  HttpSession* session = sessionOf(parser);
  return parserStep(session->parserFailed_, [&] {
    if (!session->countHeaderBytes(length)) return 1;
    if (session->inHeaderValue_) session->finishHeader();
    session->headerField_.append(at, length);
    return 0;
  });
}

int HttpSession::onHeaderValue(http_parser* parser, const char* at, std::size_t length) {
  HttpSession* session = sessionOf(parser);
  return parserStep(session->parserFailed_, [&] {
    if (!session->countHeaderBytes(length)) return 1;
    session->headerValue_.append(at, length);
    session->inHeaderValue_ = true;
    return 0;
  });
}

int HttpSession::onHeadersComplete(http_parser* parser) {
  HttpSession* session = sessionOf(parser);
  return parserStep(session->parserFailed_, [&] {
    if (session->inHeaderValue_) session->finishHeader();
    HttpRequest& request = *session->request_;
    request.method = http_method_str(static_cast<http_method>(parser->method));
    request.httpMajor = parser->http_major;
    request.httpMinor = parser->http_minor;
    request.keepAlive = http_should_keep_alive(parser) != 0;
    request.path = request.target.substr(0, request.target.find_first_of("?#"));
    return 0;
  });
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
  request_->headers.emplace_back(std::move(headerField_), std::string(value));
  headerField_.clear();
  headerValue_.clear();
  inHeaderValue_ = false;
}

void HttpSession::readMore() {
  if (begin_ == end_) begin_ = end_ = 0;
  if (buffer_.size() - end_ < kReadChunk) buffer_.resize(end_ + kReadChunk);
  socket_.async_read_some(
      asio::buffer(buffer_.data() + end_, buffer_.size() - end_),
      [self = shared_from_this()](const std::error_code& error, std::size_t size) {
        self->guarded([&] { self->onRead(error, size); });
      });
  readPending_ = true;
}

void HttpSession::onRead(const std::error_code& error, std::size_t size) {
  readPending_ = false;
  if (phase_ == Phase::lingering) {
    // The time-out's 408 went out while this read waited: what came is read away.
    discarded_ += size;
    if (error || discarded_ >= kMaxDiscarded) {
      closeSocket();
    } else {
      discardMore();
    }
    return;
  }
  if (phase_ != Phase::request) return;  // the time-out's 408 is being written
  if (error) {
    closeSocket();
    return;
  }
  end_ += size;
  parseReceived();
}

void HttpSession::parseReceived() {
  static const http_parser_settings settings = [] {
    http_parser_settings s;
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
    begin_ += parsed;
    http_errno error = HTTP_PARSER_ERRNO(&parser_);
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
    if (parserFailed_) {
      fail("out of memory reading a request");
      return;
    }
    if (error != HPE_OK) {
      HttpReply reply;
      reply.status = headerTooLarge_ || error == HPE_HEADER_OVERFLOW ? 431 : 400;
      send(std::move(reply), false, false, {});
      return;
    }
  }
  readMore();
}

void HttpSession::handleRequest() {
  phase_ = Phase::replying;
  RouteDecision decision = routeRequest(*request_, environment_->options, [this] {
    const auto& hasPrinters = environment_->handoff.hasPrinters;
    return AgentStatus{.acceptsJobs = hasPrinters && hasPrinters()};
  });
  SessionStart upgrade;
  switch (decision.upgradeTo) {
    case RouteDecision::Session::printer: {
      auto handler = std::make_shared<WebSocketPrinterHandler>(
          environment_, environment_->handoff.budget, sessions_);
      upgrade = [handler](auto request, auto connection) {
        handler->startSession(std::move(request), std::move(connection));
      };
      break;
    }
    case RouteDecision::Session::jobs: {
      auto handler = std::make_shared<WebSocketJobsHandler>(
          environment_, environment_->handoff.budget, sessions_);
      upgrade = [handler](auto request, auto connection) {
        handler->startSession(std::move(request), std::move(connection));
      };
      break;
    }
    case RouteDecision::Session::none:
      compression_->apply(*request_, decision.reply);
      break;
  }
  send(std::move(decision.reply), request_->keepAlive, request_->method == "HEAD",
       std::move(upgrade));
}

void HttpSession::send(HttpReply reply, bool keepAlive, bool headOnly, SessionStart upgrade) {
  phase_ = Phase::replying;
  outgoing_ = reply.serializeHead(keepAlive);
  if (!headOnly && !reply.switchingProtocols) outgoing_.append(reply.body);
  asio::async_write(socket_, asio::buffer(outgoing_),
                    [self = shared_from_this(), keepAlive, upgrade = std::move(upgrade)](
                        const std::error_code& error, std::size_t) mutable {
                      self->guarded([&] { self->onSent(error, keepAlive, std::move(upgrade)); });
                    });
  armTimer(environment_->options.sendTimeout);
}

void HttpSession::stopSession() {
  guarded([&] {
    // An answer on its way goes out first: after a 101 the client may already be sending
    // jobs, which its print session still answers.
    if (phase_ == Phase::replying) {
      stopping_ = true;
      return;
    }
    closeSocket();
  });
}

void HttpSession::onSent(const std::error_code& error, bool keepAlive, SessionStart upgrade) {
  if (error || phase_ != Phase::replying || (stopping_ && !upgrade)) {
    closeSocket();
    return;
  }
  if (upgrade) {
    phase_ = Phase::upgraded;
    ++timerGeneration_;
    timer_.cancel();
    // The connection goes on on its worker loop, which reads and writes the socket itself.
    std::error_code error;
    OwnedSocket socket{socket_.release(error)};
    if (error) {
      closeSocket();
      return;
    }
    loop_.post([&loop = loop_, socket = std::move(socket),
                received = std::string(buffer_.data() + begin_, end_ - begin_),
                environment = environment_, slot = std::move(connectionSlot_),
                request = std::shared_ptr<const HttpRequest>(std::move(request_)),
                upgrade = std::move(upgrade)]() mutable {
      auto connection = std::make_shared<WebSocketConnection>(loop, socket.release(), received,
                                                              environment->options, kJobPadding,
                                                              environment->reportError);
      connection->holdWhileOpen(std::move(slot));
      connection->setArrivalBudget(environment->arrivalBudget);
      upgrade(std::move(request), std::move(connection));
    });
    return;
  }
  if (!keepAlive) {
    discardInputAndClose();
    return;
  }
  outgoing_.clear();
  phase_ = Phase::request;
  armTimer(environment_->options.requestTimeout);
  parseReceived();
}

void HttpSession::discardInputAndClose() {
  // Closing with unread input makes the kernel reset the connection, and a reset can destroy
  // the answer before the client reads it (a refused request still being sent): stop sending,
  // read away what the client still sends until it closes, within a byte and time bound.
  phase_ = Phase::lingering;
  std::error_code error;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, error);
  if (error) {
    closeSocket();
    return;
  }
  armTimer(environment_->options.lingerTimeout);
  // A read still waiting for the request (the time-out's 408) goes on as the first discard.
  if (!readPending_) discardMore();
}

void HttpSession::discardMore() {
  if (buffer_.size() < 16 * 1024) buffer_.resize(16 * 1024);
  begin_ = end_ = 0;
  socket_.async_read_some(
      asio::buffer(buffer_),
      [self = shared_from_this()](const std::error_code& error, std::size_t size) {
        self->guarded([&] { self->onRead(error, size); });
      });
  readPending_ = true;
}

void HttpSession::armTimer(std::chrono::milliseconds duration) {
  const std::uint64_t generation = ++timerGeneration_;
  timer_.expires_after(duration);
  timer_.async_wait([weak = weak_from_this(), generation](const std::error_code& error) {
    if (error) return;
    auto self = weak.lock();
    if (!self || self->timerGeneration_ != generation) return;
    self->guarded([&] { self->onTimer(); });
  });
}

void HttpSession::onTimer() {
  switch (phase_) {
    case Phase::request: {
      // The request is not complete in time: 408, then the same close as other refusals.
      HttpReply reply;
      reply.status = 408;
      send(std::move(reply), false, false, {});
      return;
    }
    case Phase::replying:  // the client does not read its answer
    case Phase::lingering:
      closeSocket();
      return;
    case Phase::upgraded:
    case Phase::closed:
      return;
  }
}

void HttpSession::fail(const char* what) noexcept {
  try {
    if (environment_->reportError) environment_->reportError(std::string("http session: ") + what);
  } catch (...) {
    // Reporting is best effort.
  }
  closeSocket();
}

void HttpSession::closeSocket() noexcept {
  if (phase_ != Phase::upgraded) phase_ = Phase::closed;
  ++timerGeneration_;
  try {
    timer_.cancel();
  } catch (...) {
    // The generation above already disarms it.
  }
  if (!socket_.is_open()) return;
  std::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  connectionSlot_.reset();
}

}  // namespace printagent
