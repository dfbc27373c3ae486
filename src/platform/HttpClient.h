// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace printagent {

/// A finished HTTP exchange: the status code and the body.
struct HttpResponse {
  long status = 0;
  std::string body;
};

/// Blocking HTTP requests over libcurl with time-outs. Callable from any thread; meant for
/// the agent's background threads only.
class HttpClient {
 public:
  struct Options {
    /// Whole-request limit, and the connect limit.
    std::chrono::milliseconds timeout{30000};
    std::chrono::milliseconds connectTimeout{10000};
    /// Schemes curl may use, also after redirects ("https", or "http,https").
    std::string protocols = "https";
    /// Asked during the transfer; true aborts it.
    std::function<bool()> cancelled;
    /// Largest body accepted.
    std::size_t maxBodySize = 4 * 1024 * 1024;
  };

  /// GET; nothing on a transport failure, time-out, cancellation or oversize body.
  static std::optional<HttpResponse> get(const std::string& url, const Options& options);

  /// POST of `body` with the extra header lines ("Name: value"); nothing as for get().
  static std::optional<HttpResponse> post(const std::string& url,
                                          const std::vector<std::string>& headers,
                                          const std::string& body, const Options& options);
};

}  // namespace printagent
