// SPDX-License-Identifier: Apache-2.0
#include "server/http/ResponseCompressionFilter.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace printagent {

namespace {

constexpr std::size_t kSmallestCompressedBody = 24;

// Reduces a Content-Type value to the bare type that matches() compares: "Text/HTML ;
// charset=utf-8" becomes "text/html". Without a semicolon the whole value is kept.
std::string lowerMediaType(std::string_view contentType) {
  std::string_view type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  std::string lower(type);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

}  // namespace

ResponseCompressionFilter::ResponseCompressionFilter()
    : ResponseCompressionFilter({"*/*"}, {"image/*", "video/*", "audio/*"}) {}

ResponseCompressionFilter::ResponseCompressionFilter(std::vector<std::string> compressTypes,
                                                     std::vector<std::string> ignoreTypes)
    : compressTypes_(std::move(compressTypes)), ignoreTypes_(std::move(ignoreTypes)) {}

// Each check returns before the reply is touched, and the compressed bytes go to a separate
// buffer, so a reply that is skipped or fails to compress keeps its body and headers.
void ResponseCompressionFilter::apply(const HttpRequest& request, HttpReply& reply) const {
  if (reply.skipCompression || request.method == "HEAD" || reply.status == 304) return;
  if (reply.body.size() < kSmallestCompressedBody) return;
  auto acceptEncoding = request.header("Accept-Encoding");
  if (!acceptEncoding || acceptEncoding->find("deflate") == std::string_view::npos) return;

  std::string_view contentType = reply.header("Content-Type");
  // Without a Content-Type the extension in the request path decides. An unknown one gives
  // "application/octet-stream", which the default lists compress.
  std::string type =
      contentType.empty() ? mediaTypeForPath(request.path) : lowerMediaType(contentType);
  auto matchesType = [&type](const std::string& pattern) { return matches(pattern, type); };
  if (std::none_of(compressTypes_.begin(), compressTypes_.end(), matchesType)) return;
  if (std::any_of(ignoreTypes_.begin(), ignoreTypes_.end(), matchesType)) return;

  // The worst-case output size, so compress2 cannot run out of room. It takes size as the capacity
  // and sets it to the length written.
  uLongf size = compressBound(static_cast<uLong>(reply.body.size()));
  std::string compressed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size,
                reinterpret_cast<const Bytef*>(reply.body.data()),
                static_cast<uLong>(reply.body.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
    return;
  }
  // Cuts off the unused zero bytes after the stream, which would otherwise be sent as part of the
  // body.
  compressed.resize(size);
  reply.body = std::move(compressed);
  reply.setHeader("Content-Encoding", "deflate");
}

std::string ResponseCompressionFilter::mediaTypeForPath(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},      {"htm", "text/html"},       {"txt", "text/plain"},
      {"css", "text/css"},        {"js", "text/javascript"},  {"json", "application/json"},
      {"pdf", "application/pdf"}, {"xml", "application/xml"}, {"png", "image/png"},
      {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},     {"gif", "image/gif"},
      {"svg", "image/svg+xml"},   {"ico", "image/x-icon"},    {"mp4", "video/mp4"},
      {"webm", "video/webm"},     {"mp3", "audio/mpeg"},      {"wav", "audio/wav"},
  };
  // Only the last path segment counts, so the dot in "/v1.2/readme" is not taken for an extension,
  // while "/docs/Report.PDF" gives "pdf".
  std::string_view name =
      path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [known, type] : kTypes) {
      if (extension == known) return std::string(type);
    }
  }
  return "application/octet-stream";
}

// The type arrives in lower case but the pattern is compared as given, so the configured patterns
// must be lower case.
bool ResponseCompressionFilter::matches(std::string_view pattern, std::string_view type) {
  if (pattern == "*/*") return true;
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == "/*") {
    std::string_view prefix = pattern.substr(0, pattern.size() - 1);  // "image/"
    return type.substr(0, prefix.size()) == prefix;
  }
  return pattern == type;
}

}  // namespace printagent
