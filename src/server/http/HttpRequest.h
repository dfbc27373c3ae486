// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace printagent {

/// One parsed HTTP/1.x request (the body is not kept).
struct HttpRequest {
  std::string method;
  /// The request target as sent ("/printer?x=1").
  std::string target;
  /// The target's path, without query or fragment, not percent-decoded.
  std::string path;
  /// Header names and values in the order received; values without surrounding blanks.
  std::vector<std::pair<std::string, std::string>> headers;
  unsigned short httpMajor = 1;
  unsigned short httpMinor = 1;
  /// Whether the connection stays open after the answer.
  bool keepAlive = true;

  /// The first header of that name (compared without regard to case), or nothing.
  std::optional<std::string_view> header(std::string_view name) const;
};

}  // namespace printagent
