// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <string>

#include "server/ServerOptions.h"
#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"

namespace printagent {

/// What the server does with one request.
struct RouteDecision {
  /// The answer to write: the 101 of an accepted upgrade, a refusal or a page.
  HttpReply reply;
  /// The WebSocket session the connection belongs to once the reply is written, if any.
  enum class Session { none, printer, jobs };
  Session upgradeTo = Session::none;
};

/// What GET /status says about the running agent. No printer or queue names.
struct AgentStatus {
  /// Whether at least one printer type can take jobs now.
  bool acceptsJobs = false;
};

/// Routes one request; depends on nothing but its arguments. GET "/printer" is the print
/// session's WebSocket upgrade, GET "/jobs" the job session's (the same checks): 403 when the
/// page's origin is not among a non-empty options.allowedOrigins (compared in lower case) or
/// options.accessProblems is not empty (every request), the upgrade's 400 refusals, or 101. GET or
/// HEAD "/status" answers JSON {"product", "version", "protocols", "acceptsJobs"}
/// (`status` is asked only then), readable by pages of the allowed origins (CORS; every origin
/// when there is no allow-list; none when options.accessProblems is not empty); OPTIONS "/status"
/// is its CORS preflight. Every other method and path gets the 404 page, which names the path
/// HTML-escaped.
RouteDecision routeRequest(const HttpRequest& request, const ServerOptions& options,
                           const std::function<AgentStatus()>& status = {});

}  // namespace printagent
