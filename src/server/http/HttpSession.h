// SPDX-License-Identifier: Apache-2.0
#pragma once

// A standard header before any Asio header: Asio picks its allocator from the library's
// configuration macros, and every translation unit must pick the same one.
#include <cstddef>

#include <http_parser.h>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/ServerEnvironment.h"
#include "server/SessionRegistry.h"
#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"
#include "server/http/ResponseCompressionFilter.h"

namespace printagent {

class EventLoop;
class WebSocketConnection;

/// One accepted TCP connection while it speaks HTTP/1.1: reads requests one at a time,
/// answers each as routeRequest decides (handing the connection to a print session after an
/// accepted upgrade); keeps the connection open between requests unless the client asks
/// otherwise. A request whose line and header fields exceed options.maxHeaderSize is answered
/// 431; one not complete within options.requestTimeout of the connection (or of the previous
/// answer) 408; both then close. An answer not written within options.sendTimeout ends the
/// connection. A failure inside its handlers closes this connection alone. Runs on its worker
/// thread.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  /// `environment` brings the print budget (handoff.budget); `loop`: where the connection goes
  /// on after an accepted upgrade; `sessions`: where the server's stop finds this session and
  /// the print session it may become (may be null).
  HttpSession(asio::ip::tcp::socket socket, std::shared_ptr<const ServerEnvironment> environment,
              std::shared_ptr<const ResponseCompressionFilter> compression, EventLoop& loop,
              std::shared_ptr<void> connectionSlot = nullptr,
              std::shared_ptr<SessionRegistry> sessions = nullptr);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  void start();

 private:
  static int onMessageBegin(http_parser* parser);
  static int onUrl(http_parser* parser, const char* at, std::size_t length);
  static int onHeaderField(http_parser* parser, const char* at, std::size_t length);
  static int onHeaderValue(http_parser* parser, const char* at, std::size_t length);
  static int onHeadersComplete(http_parser* parser);
  static int onMessageComplete(http_parser* parser);

  // Where the connection is: reading a request, writing its answer, reading input away
  // before closing, handed over to a print session, or closed.
  enum class Phase { request, replying, lingering, upgraded, closed };

  void begin();
  void readMore();
  void onRead(const std::error_code& error, std::size_t size);
  void parseReceived();
  void handleRequest();
  // Starts the WebSocket session that takes the connection over after an accepted upgrade.
  using SessionStart = std::function<void(std::shared_ptr<const HttpRequest> request,
                                          std::shared_ptr<WebSocketConnection> connection)>;

  void send(HttpReply reply, bool keepAlive, bool headOnly, SessionStart upgrade);
  void onSent(const std::error_code& error, bool keepAlive, SessionStart upgrade);
  void finishHeader();
  bool countHeaderBytes(std::size_t length);
  void stopSession();
  void discardInputAndClose();
  void discardMore();
  void armTimer(std::chrono::milliseconds duration);
  void onTimer();
  void closeSocket() noexcept;
  template <typename Body>
  void guarded(Body&& body) noexcept;
  void fail(const char* what) noexcept;

  asio::ip::tcp::socket socket_;
  std::shared_ptr<const ServerEnvironment> environment_;
  std::shared_ptr<const ResponseCompressionFilter> compression_;
  EventLoop& loop_;
  // Holds this connection's place among the server's open connections; passed on at upgrade.
  std::shared_ptr<void> connectionSlot_;

  http_parser parser_{};
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;

  std::shared_ptr<HttpRequest> request_;
  std::string headerField_;
  std::string headerValue_;
  bool inHeaderValue_ = false;
  bool messageComplete_ = false;
  std::size_t headerBytes_ = 0;
  bool headerTooLarge_ = false;
  bool parserFailed_ = false;  // a callback failed (out of memory): the connection closes

  std::string outgoing_;
  Phase phase_ = Phase::request;
  bool readPending_ = false;
  bool stopping_ = false;  // the server stops: closed once the answer on its way is out
  std::size_t discarded_ = 0;
  // The deadline of the current phase: the request, the answer's write, the lingering.
  asio::steady_timer timer_;
  std::uint64_t timerGeneration_ = 0;
  std::shared_ptr<SessionRegistry> sessions_;
  std::shared_ptr<void> registration_;
};

template <typename Body>
void HttpSession::guarded(Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& error) {
    fail(error.what());
  } catch (...) {
    fail("unknown exception");
  }
}

}  // namespace printagent
