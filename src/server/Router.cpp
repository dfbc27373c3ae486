// SPDX-License-Identifier: Apache-2.0
#include "server/Router.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/WebSocketUpgrade.h"

namespace printagent {

namespace {

// Chooses the answer from the request and options alone and keeps no state. A GET for the print
// route passes the origin check and then the WebSocket upgrade check, whose result tells the
// caller whether to start a print session; other requests get a 404 page.
constexpr std::string_view kPrintRoute = "/printer";

std::string escapeHtml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // One pass over the input, so the "&" of an inserted entity is not escaped again: "a<b" becomes
  // "a&lt;b".
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// An empty list admits every request; otherwise one without an Origin header is refused. Only the
// request's origin is lowered, so the list must hold lower-case entries, and the whole text must
// match, port included.
bool originAllowed(const HttpRequest& request, const std::vector<std::string>& allowed) {
  if (allowed.empty()) return true;
  auto origin = request.header("Origin");
  if (!origin) return false;
  std::string lowered(*origin);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(allowed.begin(), allowed.end(), lowered) != allowed.end();
}

}  // namespace

RouteDecision routeRequest(const HttpRequest& request, const ServerOptions& options) {
  // The match is exact: "/printer/" or a HEAD request gets the 404.
  if (request.method == "GET" && request.path == kPrintRoute) {
    // Checked before the upgrade is answered, so a refused origin gets a plain 403.
    if (!originAllowed(request, options.allowedOrigins)) {
      RouteDecision refused;
      refused.reply.status = 403;
      refused.reply.setHeader("Content-Type", "text/plain; charset=utf-8");
      refused.reply.body = "This web site may not print here.";
      return refused;
    }
    WebSocketUpgrade::Outcome outcome = WebSocketUpgrade::answer(request);
    return {std::move(outcome.reply), outcome.accepted};
  }
  RouteDecision notFound;
  notFound.reply.status = 404;
  notFound.reply.setHeader("Content-Type", "text/html");
  // The path comes from the peer and the answer is HTML: escape it so it cannot become markup.
  notFound.reply.body = "The file " + escapeHtml(request.path) + " was not found.";
  return notFound;
}

}  // namespace printagent
