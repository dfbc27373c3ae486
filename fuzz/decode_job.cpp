// SPDX-License-Identifier: Apache-2.0
// Job messages: the decoder (simdjson, UTF-8 and member checks, and its shortcut for plain
// jobs checked against it) and the reply encoder.
#include <simdjson.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "server/endpoints/PrintMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto job = printagent::decodeJob(bytes);
  // The shortcut for plain jobs decides as the general decoder does, wherever it decides.
  std::optional<printagent::ContentRange> plainRange, generalRange;
  if (auto plain = printagent::decodePlainJob(bytes, &plainRange)) {
    const simdjson::padded_string padded(bytes);
    auto general =
        printagent::decodeJobGeneral(std::string_view(padded.data(), bytes.size()), &generalRange);
    if (!general || *general != *plain || !plainRange || !generalRange ||
        plainRange->offset != generalRange->offset || plainRange->size != generalRange->size) {
      std::abort();
    }
  }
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
