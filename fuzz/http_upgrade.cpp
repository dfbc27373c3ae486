// SPDX-License-Identifier: Apache-2.0
// The HTTP request reader, routing, refusals and the WebSocket upgrade of the real server,
// fed one connection's bytes per input (split in two at a point the input picks).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzServer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = data[0] % (input.size() + 1);
  printagent::FuzzServer::instance().exchange({input.substr(0, split), input.substr(split)});
  return 0;
}
