// SPDX-License-Identifier: Apache-2.0
#pragma once

// A standard header before any Asio header: Asio picks its allocator from the library's
// configuration macros, and every translation unit must pick the same one.
#include <cstddef>

#include <http_parser.h>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <memory>
#include <string>
#include <vector>

#include "server/HttpReply.h"
#include "server/HttpRequest.h"
#include "server/ResponseCompressionFilter.h"
#include "server/ServerEnvironment.h"

namespace printagent {

class WebSocketPrinterHandler;

/// One accepted TCP connection while it speaks HTTP/1.1: reads requests one at a time,
/// answers each as routeRequest decides (handing the connection to a print session after an
/// accepted upgrade); keeps the connection open between requests unless the client asks
/// otherwise. A request whose line and header fields exceed options.maxHeaderSize is answered
/// 431. Runs on its worker thread.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(asio::ip::tcp::socket socket, std::shared_ptr<const ServerEnvironment> environment,
              std::shared_ptr<const ResponseCompressionFilter> compression,
              std::shared_ptr<void> connectionSlot = nullptr);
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

  void readMore();
  void parseReceived();
  void handleRequest();
  void send(HttpReply reply, bool keepAlive, bool headOnly,
            std::shared_ptr<WebSocketPrinterHandler> handler);
  void finishHeader();
  bool countHeaderBytes(std::size_t length);
  void discardInputAndClose();
  void discardMore(std::size_t discarded);
  void closeSocket();

  asio::ip::tcp::socket socket_;
  std::shared_ptr<const ServerEnvironment> environment_;
  std::shared_ptr<const ResponseCompressionFilter> compression_;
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

  std::string outgoing_;
  std::unique_ptr<asio::steady_timer> lingerTimer_;  // bounds discardInputAndClose
};

}  // namespace printagent
