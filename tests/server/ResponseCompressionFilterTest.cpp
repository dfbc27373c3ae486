// SPDX-License-Identifier: Apache-2.0
#include "server/http/ResponseCompressionFilter.h"

#include <gtest/gtest.h>

#include <string>

namespace printagent {
namespace {

// The size and type rules that no answer of the running server reaches (its 404 bodies are
// all longer than 23 bytes); the end-to-end cases live in WebSocketEndpointTest.
TEST(ResponseCompressionFilterTest, CompressesOnlyLargeEnoughAcceptedTypes) {
  struct Case {
    const char* name;
    std::size_t bodySize;
    std::string contentType;
    std::string path;
    int status;
    bool skip;
    bool compressed;
  };
  // The first two rows differ in size alone, so together they pin 24 bytes as the smallest body
  // that is compressed.
  const Case cases[] = {
      {"23 bytes", 23, "text/html", "/", 200, false, false},
      {"24 bytes", 24, "text/html", "/", 200, false, true},
      {"image", 100, "image/png", "/", 200, false, false},
      {"type from the path's extension", 100, "", "/a.mp4", 200, false, false},
      {"unknown extension", 100, "", "/printer", 200, false, true},
      {"type with parameters", 100, "Text/HTML; charset=utf-8", "/", 200, false, true},
      {"304", 100, "text/html", "/", 304, false, false},
      {"marked by the upgrade", 100, "text/html", "/", 200, true, false},
  };
  ResponseCompressionFilter filter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.method = "GET";
    request.path = c.path;
    request.headers = {{"accept-encoding", "gzip, deflate"}};
    HttpReply reply;
    reply.status = c.status;
    reply.skipCompression = c.skip;
    // An empty type leaves the header out, so the filter has only the path to go by: /a.mp4 stays
    // as it is, while /printer, which has no extension, is compressed.
    if (!c.contentType.empty()) reply.setHeader("Content-Type", c.contentType);
    reply.body.assign(c.bodySize, 'a');
    filter.apply(request, reply);
    // The request lists gzip first, yet deflate is the coding expected. An untouched reply must
    // read back as having no coding at all.
    EXPECT_EQ(reply.header("Content-Encoding"), c.compressed ? "deflate" : "");
    // Checked apart from the header, so that a reply marked as deflate but still holding its plain
    // bytes fails too.
    EXPECT_EQ(reply.body != std::string(c.bodySize, 'a'), c.compressed);
  }
}

}  // namespace
}  // namespace printagent
