// SPDX-License-Identifier: Apache-2.0
#include "server/http/HttpRequest.h"

#include <algorithm>
#include <cctype>

namespace printagent {

// Finds a request header by a linear search in arrival order, so the first of several duplicates
// wins.
std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  auto sameName = [name](const auto& entry) {
    const std::string& key = entry.first;
    // Equal lengths are required first, as std::equal would otherwise read past the end of name.
    return key.size() == name.size() &&
           std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) ==
                    std::tolower(static_cast<unsigned char>(b));
           });
  };
  auto found = std::find_if(headers.begin(), headers.end(), sameName);
  if (found == headers.end()) return std::nullopt;
  // Points into headers, so it is valid only while that entry stays unchanged.
  return std::string_view(found->second);
}

}  // namespace printagent
