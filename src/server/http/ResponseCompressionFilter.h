// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"

namespace printagent {

/// Deflates plain HTTP answers (zlib stream format, default level) for clients that accept
/// it. WebSocket frames never pass through here.
class ResponseCompressionFilter {
 public:
  /// The default lists: compress every type except images, video and audio.
  ResponseCompressionFilter();
  ResponseCompressionFilter(std::vector<std::string> compressTypes,
                            std::vector<std::string> ignoreTypes);

  /// Compresses reply's body in place and sets Content-Encoding "deflate" when: the reply is
  /// not marked to be skipped, the request is not HEAD, the status is not 304, the body is
  /// longer than 23 bytes, Accept-Encoding contains "deflate", and the content type matches a
  /// compress type and no ignore type. Otherwise leaves the reply unchanged.
  void apply(const HttpRequest& request, HttpReply& reply) const;

  /// The media type for a path's extension ("application/octet-stream" when unknown).
  static std::string mediaTypeForPath(std::string_view path);

 private:
  static bool matches(std::string_view pattern, std::string_view type);

  std::vector<std::string> compressTypes_;
  std::vector<std::string> ignoreTypes_;
};

}  // namespace printagent
