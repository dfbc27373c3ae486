// SPDX-License-Identifier: Apache-2.0
#include "server/http/HttpReply.h"

#include <algorithm>
#include <cctype>

namespace printagent {

namespace {

// Builds the head of an HTTP answer from a status and an ordered header list, in which names match
// without regard to case.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast matters: tolower() is undefined for negative char values other than EOF.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Replaces the first match in place, keeping its position and the spelling of its name; otherwise
// appends.
void HttpReply::setHeader(std::string name, std::string value) {
  for (auto& entry : headers) {
    if (sameName(entry.first, name)) {
      entry.second = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

std::string_view HttpReply::header(std::string_view name) const {
  for (const auto& entry : headers) {
    if (sameName(entry.first, name)) return entry.second;
  }
  // A missing header and one with an empty value look the same to the caller.
  return {};
}

std::string HttpReply::serializeHead(bool keepAlive) const {
  std::string head;
  head.reserve(256);
  head.append("HTTP/1.1 ").append(std::to_string(status)).append(" ");
  head.append(reasonPhrase(status)).append("\r\n");
  for (const auto& [name, value] : headers)
    head.append(name).append(": ").append(value).append("\r\n");
  // These lines come from the body and keepAlive, not from the list, so a Content-Length set
  // through setHeader() would be sent twice. A 404 with a 4-byte body and keepAlive false ends in
  // "Content-Length: 4", "Connection: close" and the blank line.
  if (!switchingProtocols) {
    head.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    if (!keepAlive) head.append("Connection: close\r\n");
  }
  head.append("\r\n");
  return head;
}

std::string_view HttpReply::reasonPhrase(int status) {
  switch (status) {
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    default:
      return "Unknown";
  }
}

}  // namespace printagent
