// SPDX-License-Identifier: Apache-2.0
// Job messages: the decoder (simdjson, UTF-8 and member checks) and the reply encoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/endpoints/PrintMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto job = printagent::decodeJob(bytes);
  if (job) {
    // A decoded job's texts came from valid UTF-8 JSON: a reply naming its type is never
    // the fallback.
    std::string reply = printagent::encodeResponse(1, "No matched printer: " + job->type);
    if (reply == printagent::encodeResponse(1, "ERROR")) std::abort();
  }
  printagent::encodeResponse(0, bytes);
  printagent::convertFromSnakeCase(bytes);
  return 0;
}
