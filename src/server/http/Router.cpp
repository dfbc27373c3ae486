// SPDX-License-Identifier: Apache-2.0
#include "server/http/Router.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/websocket/WebSocketUpgrade.h"

namespace printagent {

namespace {

constexpr std::string_view kPrintRoute = "/printer";
constexpr std::string_view kStatusRoute = "/status";
constexpr std::string_view kJobsRoute = "/jobs";

std::string escapeHtml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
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

bool originAllowed(const HttpRequest& request, const ServerOptions& options) {
  if (!options.accessProblems.empty()) return false;
  const std::vector<std::string>& allowed = options.allowedOrigins;
  if (allowed.empty()) return true;
  auto origin = request.header("Origin");
  if (!origin) return false;
  std::string lowered(*origin);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(allowed.begin(), allowed.end(), lowered) != allowed.end();
}

// A JSON string literal of the text (quotes, backslashes and control characters escaped).
std::string jsonString(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      quoted += "\\u00";
      quoted += kHex[(c >> 4) & 0xF];
      quoted += kHex[c & 0xF];
    } else {
      quoted += c;
    }
  }
  return quoted + '"';
}

// The CORS headers that let the requesting page read the answer: every page when there is no
// allow-list, else only an allowed one (answers then vary with the Origin header); none when
// the settings of who may print are unusable.
void allowReading(const HttpRequest& request, const ServerOptions& options, HttpReply& reply) {
  if (options.allowedOrigins.empty() && options.accessProblems.empty()) {
    reply.setHeader("Access-Control-Allow-Origin", "*");
    return;
  }
  reply.setHeader("Vary", "Origin");
  if (request.header("Origin") && originAllowed(request, options)) {
    reply.setHeader("Access-Control-Allow-Origin", std::string(*request.header("Origin")));
  }
}

RouteDecision statusPage(const HttpRequest& request, const ServerOptions& options,
                         const std::function<AgentStatus()>& status) {
  RouteDecision decision;
  HttpReply& reply = decision.reply;
  allowReading(request, options, reply);
  reply.setHeader("Cache-Control", "no-store");
  if (request.method == "OPTIONS") {
    // A preflight: Chrome asks before a public page may reach a private address.
    reply.status = 204;
    reply.setHeader("Access-Control-Allow-Methods", "GET, HEAD");
    reply.setHeader("Access-Control-Max-Age", "600");
    if (!reply.header("Access-Control-Allow-Origin").empty() &&
        request.header("Access-Control-Request-Private-Network") == "true") {
      reply.setHeader("Access-Control-Allow-Private-Network", "true");
    }
    return decision;
  }
  const AgentStatus facts = status ? status() : AgentStatus{};
  reply.setHeader("Content-Type", "application/json");
  reply.body = "{\"product\":" + jsonString(options.productName) +
               ",\"version\":" + jsonString(options.productVersion) +
               ",\"protocols\":{\"printer\":{\"path\":\"/printer\",\"version\":1}," +
               "\"jobs\":{\"path\":\"/jobs\",\"version\":1}}" +
               ",\"acceptsJobs\":" + (facts.acceptsJobs ? "true" : "false") + "}";
  return decision;
}

}  // namespace

RouteDecision routeRequest(const HttpRequest& request, const ServerOptions& options,
                           const std::function<AgentStatus()>& status) {
  if (request.path == kStatusRoute &&
      (request.method == "GET" || request.method == "HEAD" || request.method == "OPTIONS")) {
    return statusPage(request, options, status);
  }
  const bool jobs = request.path == kJobsRoute;
  if (request.method == "GET" && (request.path == kPrintRoute || jobs)) {
    if (!originAllowed(request, options)) {
      RouteDecision refused;
      refused.reply.status = 403;
      refused.reply.setHeader("Content-Type", "text/plain; charset=utf-8");
      // The reasons stay on this computer (notification, print-agent access): a peer learns
      // only that nothing may print now.
      refused.reply.body = options.accessProblems.empty()
                               ? "This web site may not print here."
                               : "Nothing may print here until the settings of who may print "
                                 "are corrected (print-agent access shows why).";
      return refused;
    }
    WebSocketUpgrade::Outcome outcome = WebSocketUpgrade::answer(request);
    RouteDecision decision{std::move(outcome.reply)};
    if (outcome.accepted) {
      decision.upgradeTo = jobs ? RouteDecision::Session::jobs : RouteDecision::Session::printer;
    }
    return decision;
  }
  RouteDecision notFound;
  notFound.reply.status = 404;
  notFound.reply.setHeader("Content-Type", "text/html");
  // The path comes from the peer and the answer is HTML: escape it so it cannot become markup.
  notFound.reply.body = "The file " + escapeHtml(request.path) + " was not found.";
  return notFound;
}

}  // namespace printagent
