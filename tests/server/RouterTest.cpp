// SPDX-License-Identifier: Apache-2.0
#include "server/http/Router.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace printagent {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A complete, acceptable handshake. Refused cases are built from it by taking out or swapping one
// header, so that a single difference explains the answer.
const Headers kUpgrade = {{"Upgrade", "websocket"},
                          {"Connection", "Upgrade"},
                          {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                          {"Sec-WebSocket-Version", "13"}};

// Takes the list by value, so the shared constants stay as they are. It appends without looking
// for a header of the same name; to replace one, call without() first, or both will be in the
// request. The order is kept, which matters where the result is compared with a reply's headers.
Headers with(Headers headers, const Headers& more) {
  headers.insert(headers.end(), more.begin(), more.end());
  return headers;
}

// Drops every header of that name, but compares the case exactly: "Origin" would leave a header
// spelled "origin" in place.
Headers without(Headers headers, const std::string& name) {
  std::erase_if(headers, [&](const auto& header) { return header.first == name; });
  return headers;
}

// The answers a peer can get for one request, byte for byte, with the decision whether the
// connection then goes to a print session.
TEST(RouterTest, DecidesEveryAnswerFromTheRequestAlone) {
  // The accept value is worked out from the key in kUpgrade: the SHA-1 of the key joined to the
  // protocol's fixed GUID, in base64. Whoever changes that key must work this value out again.
  const Headers accepted = {{"Upgrade", "websocket"},
                            {"Connection", "Upgrade"},
                            {"Sec-WebSocket-Accept", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="}};
  const Headers plainText = {{"Content-Type", "text/plain; charset=utf-8"}};
  const Headers html = {{"Content-Type", "text/html"}};
  const std::string forbidden = "This web site may not print here.";
  const std::vector<std::string> shop = {"https://shop.example", "http://localhost:8080"};
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    Headers headers;
    std::vector<std::string> allowedOrigins;
    int status;
    Headers replyHeaders;
    std::string body;
    bool upgrade;
  };
  // Several rows fix the order of the checks. Path and method come first, so /other from an
  // unlisted origin is a 404 and not a 403. The origin comes next, so a request without any
  // headers gets 403 when origins are listed. The upgrade headers come last and give 400.
  const Case cases[] = {
      {"upgrade, any page may print", "GET", "/printer", kUpgrade, {}, 101, accepted, "", true},
      {"the job endpoint upgrades alike", "GET", "/jobs", kUpgrade, {}, 101, accepted, "", true},
      {"the job endpoint checks the origin alike", "GET", "/jobs",
       with(kUpgrade, {{"Origin", "https://elsewhere.example"}}), shop, 403, plainText, forbidden,
       false},
      {"any origin when none are listed",
       "GET",
       "/printer",
       with(kUpgrade, {{"Origin", "https://elsewhere.example"}}),
       {},
       101,
       accepted,
       "",
       true},
      {"listed origin", "GET", "/printer", with(kUpgrade, {{"Origin", "https://shop.example"}}),
       shop, 101, accepted, "", true},
      {"listed origin in other case", "GET", "/printer",
       with(kUpgrade, {{"origin", "HTTP://LocalHost:8080"}}), shop, 101, accepted, "", true},
      {"sub-protocols and extensions offered are not named",
       "GET",
       "/printer",
       with(kUpgrade, {{"Sec-WebSocket-Protocol", "chat, superchat"},
                       {"Sec-WebSocket-Extensions", "permessage-deflate"}}),
       {},
       101,
       accepted,
       "",
       true},
      {"origin not listed", "GET", "/printer",
       with(kUpgrade, {{"Origin", "https://elsewhere.example"}}), shop, 403, plainText, forbidden,
       false},
      {"listed host on another port", "GET", "/printer",
       with(kUpgrade, {{"Origin", "https://shop.example:8443"}}), shop, 403, plainText, forbidden,
       false},
      {"listed origin with a trailing slash", "GET", "/printer",
       with(kUpgrade, {{"Origin", "https://shop.example/"}}), shop, 403, plainText, forbidden,
       false},
      {"no origin when some are listed", "GET", "/printer", kUpgrade, shop, 403, plainText,
       forbidden, false},
      {"origin is checked before the upgrade headers",
       "GET",
       "/printer",
       {},
       shop,
       403,
       plainText,
       forbidden,
       false},
      {"no key", "GET", "/printer", without(kUpgrade, "Sec-WebSocket-Key"), {}, 400, {}, "", false},
      {"upgrade to another protocol",
       "GET",
       "/printer",
       with(without(kUpgrade, "Upgrade"), {{"Upgrade", "h2c"}}),
       {},
       400,
       {},
       "",
       false},
      {"unsupported version",
       "GET",
       "/printer",
       with(without(kUpgrade, "Sec-WebSocket-Version"), {{"Sec-WebSocket-Version", "8"}}),
       {},
       400,
       with(plainText, {{"Sec-WebSocket-Version", "13"}}),
       "WebSocket protocol version 8 not supported. Supported protocol versions are: [13]",
       false},
      {"plain GET of the print route",
       "GET",
       "/printer",
       {{"Origin", "https://shop.example"}},
       shop,
       400,
       {},
       "",
       false},
      {"other path", "GET", "/other", {}, {}, 404, html, "The file /other was not found.", false},
      {"other path with upgrade headers",
       "GET",
       "/",
       kUpgrade,
       {},
       404,
       html,
       "The file / was not found.",
       false},
      {"other path is not checked for origin",
       "GET",
       "/other",
       {{"Origin", "https://elsewhere.example"}},
       shop,
       404,
       html,
       "The file /other was not found.",
       false},
      {"below the print route",
       "GET",
       "/printer/x",
       kUpgrade,
       {},
       404,
       html,
       "The file /printer/x was not found.",
       false},
      {"POST to the print route",
       "POST",
       "/printer",
       kUpgrade,
       {},
       404,
       html,
       "The file /printer was not found.",
       false},
      {"HEAD of the print route",
       "HEAD",
       "/printer",
       {},
       {},
       404,
       html,
       "The file /printer was not found.",
       false},
      {"the path is escaped, never markup",
       "GET",
       "/<b>&\"'",
       {},
       {},
       404,
       html,
       "The file /&lt;b&gt;&amp;&quot;&#39; was not found.",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.method = c.method;
    // The target and the path are the same here, so no case depends on how a query string is split
    // off.
    request.target = c.path;
    request.path = c.path;
    request.headers = c.headers;
    // A fresh set of options for each case, so a list of origins from one row can't leak into the
    // next.
    ServerOptions options;
    options.allowedOrigins = c.allowedOrigins;

    const RouteDecision decision = routeRequest(request, options);
    EXPECT_EQ(decision.reply.status, c.status);
    // The whole list is compared, order included: a header added, missing or moved fails the case.
    // For the 400 answers without a body this means no headers at all.
    EXPECT_EQ(decision.reply.headers, c.replyHeaders);
    EXPECT_EQ(decision.reply.body, c.body);
    // Each refusal must also leave the session at none, since a right status alone would not show
    // that the connection stays with HTTP.
    EXPECT_EQ(decision.upgradeTo != RouteDecision::Session::none, c.upgrade);
    // Which of the two sessions follows is told by the path alone; the 101 answers for /printer
    // and /jobs are otherwise the same.
    if (c.upgrade) {
      EXPECT_EQ(decision.upgradeTo,
                c.path == "/jobs" ? RouteDecision::Session::jobs : RouteDecision::Session::printer);
    }
    // Only the 101 answer goes out without Content-Length and past the compression filter.
    EXPECT_EQ(decision.reply.switchingProtocols, c.upgrade);
    EXPECT_EQ(decision.reply.skipCompression, c.upgrade);
  }
}

// The status page says who answers without naming printers, and only pages that may print
// can read it; its preflight lets them ask from a public site.
TEST(RouterTest, StatusPageAnswersWithCorsForTheAllowedOrigins) {
  // Compared as text, so the order of the fields and the lack of spaces count. The product version
  // comes from the options and acceptsJobs from the callback passed below, while the two protocol
  // versions are numbers of their own.
  const std::string body =
      R"({"product":"Print Agent","version":"1.2.3","protocols":{"printer":{"path":"/printer",)"
      R"("version":1},"jobs":{"path":"/jobs","version":1}},"acceptsJobs":true})";
  // These follow the CORS headers in the expected replies, which is why the rows pass this list as
  // the second argument of with().
  const Headers json = {{"Cache-Control", "no-store"}, {"Content-Type", "application/json"}};
  const std::vector<std::string> shop = {"https://shop.example"};
  // What a browser sends ahead of the real request. The last header asks for leave to reach a
  // private network address from a public site.
  const Headers preflight = {{"Origin", "https://shop.example"},
                             {"Access-Control-Request-Method", "GET"},
                             {"Access-Control-Request-Private-Network", "true"}};
  // An unlisted page gets these two as well. What it doesn't get is Access-Control-Allow-Origin
  // and Access-Control-Allow-Private-Network, and without the first of them the browser keeps the
  // answer from the page.
  const Headers preflightAnswer = {{"Access-Control-Allow-Methods", "GET, HEAD"},
                                   {"Access-Control-Max-Age", "600"}};
  struct Case {
    const char* name;
    std::string method;
    Headers headers;
    std::vector<std::string> allowedOrigins;
    int status;
    Headers replyHeaders;
    std::string body;
  };
  // Without an allow-list the origin is answered with "*" and no Vary, as the reply is the same
  // for every page. With a list the reply depends on who asks, so Vary: Origin is expected even
  // for a page that is refused, or a cache could hand one page's answer to another.
  const Case cases[] = {
      {"no allow-list: every page reads it",
       "GET",
       {{"Origin", "https://any.example"}},
       {},
       200,
       with({{"Access-Control-Allow-Origin", "*"}}, json),
       body},
      {"allowed origin",
       "GET",
       {{"Origin", "https://shop.example"}},
       shop,
       200,
       with({{"Vary", "Origin"}, {"Access-Control-Allow-Origin", "https://shop.example"}}, json),
       body},
      {"other origin: answered, not readable",
       "GET",
       {{"Origin", "https://other.example"}},
       shop,
       200,
       with({{"Vary", "Origin"}}, json),
       body},
      {"HEAD", "HEAD", {}, {}, 200, with({{"Access-Control-Allow-Origin", "*"}}, json), body},
      {"preflight of an allowed page", "OPTIONS", preflight, shop, 204,
       with(with({{"Vary", "Origin"},
                  {"Access-Control-Allow-Origin", "https://shop.example"},
                  {"Cache-Control", "no-store"}},
                 preflightAnswer),
            {{"Access-Control-Allow-Private-Network", "true"}}),
       ""},
      {"preflight of another page", "OPTIONS",
       with(without(preflight, "Origin"), {{"Origin", "https://other.example"}}), shop, 204,
       with({{"Vary", "Origin"}, {"Cache-Control", "no-store"}}, preflightAnswer), ""},
      {"POST is not a status request",
       "POST",
       {},
       {},
       404,
       {{"Content-Type", "text/html"}},
       "The file /status was not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.method = c.method;
    request.target = request.path = "/status";
    request.headers = c.headers;
    ServerOptions options;
    options.productVersion = "1.2.3";
    options.allowedOrigins = c.allowedOrigins;
    // The callback supplies the live part of the page. Its acceptsJobs = true has to turn up in
    // the expected body, which shows that the value was asked for and passed on.
    const RouteDecision decision =
        routeRequest(request, options, [] { return AgentStatus{.acceptsJobs = true}; });
    EXPECT_EQ(decision.reply.status, c.status);
    EXPECT_EQ(decision.reply.headers, c.replyHeaders);
    EXPECT_EQ(decision.reply.body, c.body);
    // Holds for every row, the 404 of the POST included: asking for the status never starts a
    // session.
    EXPECT_EQ(decision.upgradeTo, RouteDecision::Session::none);
  }
}

}  // namespace
// Unusable settings of who may print refuse every session, whatever the allow-list holds or
// whether the request names an origin, and no page may read the status (trust fails closed).
TEST(RouterTest, UnusableAccessSettingsRefuseEveryPage) {
  // One text for all refused sessions. It names the command that shows the cause instead of the
  // cause itself.
  const std::string refusal =
      "Nothing may print here until the settings of who may print are corrected (print-agent "
      "access shows why).";
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    Headers headers;
    std::vector<std::string> allowedOrigins;
    int status;
  };
  // The four rows with 403 carry a full handshake and an origin that passes when the settings are
  // sound, so accessProblems alone accounts for the refusal. The status rows keep their usual 200
  // and 204 and differ only in their headers.
  const Case cases[] = {
      {"a page, no allow-list",
       "GET",
       "/printer",
       with(kUpgrade, {{"Origin", "https://any.example"}}),
       {},
       403},
      {"a listed page",
       "GET",
       "/printer",
       with(kUpgrade, {{"Origin", "https://shop.example"}}),
       {"https://shop.example"},
       403},
      {"the job endpoint",
       "GET",
       "/jobs",
       with(kUpgrade, {{"Origin", "https://shop.example"}}),
       {"https://shop.example"},
       403},
      {"no Origin header", "GET", "/printer", kUpgrade, {}, 403},
      {"status read by a page", "GET", "/status", {{"Origin", "https://any.example"}}, {}, 200},
      {"status preflight",
       "OPTIONS",
       "/status",
       {{"Origin", "https://shop.example"},
        {"Access-Control-Request-Method", "GET"},
        {"Access-Control-Request-Private-Network", "true"}},
       {"https://shop.example"},
       204},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.method = c.method;
    request.target = request.path = c.path;
    request.headers = c.headers;
    ServerOptions options;
    options.allowedOrigins = c.allowedOrigins;
    // One entry is enough to refuse everything. It quotes the bad setting, which lets the check
    // below prove that its text isn't sent to the peer.
    options.accessProblems = {"AllowedOrigins is \"https://x\", not a list of web site origins"};
    // No status callback is given, and /status must still be answered with 200.
    const RouteDecision decision = routeRequest(request, options);
    EXPECT_EQ(decision.reply.status, c.status);
    EXPECT_EQ(decision.upgradeTo, RouteDecision::Session::none);
    if (c.status == 403) {
      EXPECT_EQ(decision.reply.body, refusal);
      // The reason stays on this computer.
      EXPECT_EQ(decision.reply.body.find("AllowedOrigins"), std::string::npos);
    } else {
      // Checked for the plain read and for the preflight, whose origin is on the list: being
      // listed doesn't help while the settings are unusable.
      EXPECT_TRUE(decision.reply.header("Access-Control-Allow-Origin").empty());
      EXPECT_TRUE(decision.reply.header("Access-Control-Allow-Private-Network").empty());
      // Expected even in the row without an allow-list, where sound settings would give "*" and no
      // Vary. A refusal kept by a cache thus isn't served to other origins.
      EXPECT_EQ(decision.reply.header("Vary"), "Origin");
    }
  }
}

}  // namespace printagent
