// SPDX-License-Identifier: Apache-2.0
// Requests of the job endpoint: the decoder (JSON, UTF-8, every option's range) and the event
// encoder, which must always produce JSON a page can parse.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/endpoints/JobsMessages.h"
#include "server/endpoints/PrintMessages.h"

namespace {

// Feeds raw bytes to the job request decoder and checks its verdict from both sides. An accepted
// request must keep its options within their ranges, and a refused one must carry an error text;
// either way the answer encoded from it goes through mustBeJson, which aborts when simdjson cannot
// parse it.
void mustBeJson(const std::string& text) {
  simdjson::dom::parser parser;
  if (parser.parse(text).error()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string padded(reinterpret_cast<const char*>(data), size);
  // simdjson reads in blocks that may run past the end of the text, so readable bytes must follow
  // it; the view below leaves them out of the length.
  padded.append(printagent::kJobPadding, '\0');
  const std::string_view bytes(padded.data(), size);
  const printagent::JobsDecoded decoded = printagent::decodeJobsRequest(bytes);
  if (decoded.request) {
    const printagent::JobsRequest& request = *decoded.request;
    const auto& options = request.options;
    if (options.copies < 1 || options.copies > 999) std::abort();
    if (request.expireAfterSeconds &&
        (*request.expireAfterSeconds < 1 ||
         *request.expireAfterSeconds > printagent::kMaxExpireAfterSeconds)) {
      std::abort();
    }
    for (std::size_t i = 0; i < options.pageRanges.size(); ++i) {
      const auto& range = options.pageRanges[i];
      if (range.first < 1 || range.last < range.first) std::abort();
      // Ranges must ascend without sharing a page: 1-3 then 4-5 passes, 1-3 then 3-5 aborts.
      if (i > 0 && range.first <= options.pageRanges[i - 1].last) std::abort();
    }
    printagent::JobEvent event;
    event.state = printagent::JobEvent::State::refused;
    // The type comes from the input, so quotes and control characters in it put the encoder's
    // escaping to the test.
    event.message = "No matched printer: " + request.type;
    mustBeJson(printagent::encodeJobEvent(request.id, event));
  } else {
    if (decoded.error.empty()) std::abort();
    mustBeJson(printagent::encodeJobsError(decoded.error));
  }
  return 0;
}
