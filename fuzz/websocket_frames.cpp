// SPDX-License-Identifier: Apache-2.0
// The WebSocket frame reader and the session behind it: an upgraded connection gets the
// input as its frame stream, written in pieces split where the input's first bytes say.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "FuzzServer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t splitCount = std::min<std::size_t>(data[0] % 8, size - 1);
  std::string_view stream(reinterpret_cast<const char*>(data) + 1 + splitCount,
                          size - 1 - splitCount);
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i < splitCount; ++i) cuts.push_back(data[1 + i] * stream.size() / 256);
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::string_view> chunks = {printagent::FuzzServer::upgradeRequest()};
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    chunks.push_back(stream.substr(at, cut - at));
    at = cut;
  }
  chunks.push_back(stream.substr(at));
  printagent::FuzzServer::instance().exchange(chunks);
  return 0;
}
