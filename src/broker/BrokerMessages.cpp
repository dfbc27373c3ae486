// SPDX-License-Identifier: Apache-2.0
#include "broker/BrokerMessages.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "server/endpoints/PrintMessages.h"

namespace printagent {

namespace {

// Turns a broker message into the same decoded request that /jobs produces. Without a content type
// the payload itself is the JSON request; with one, a JSON submit is built from the user
// properties, run through the same decoder, and given the payload as its document afterwards. Both
// ways go through decodePadded, so the checks are shared.
bool isWholeNumber(std::string_view text) {
  // Eighteen digits, up to 999999999999999999, fit a long long, so std::stoll cannot overflow.
  // "-1" fails here and stays a string.
  return !text.empty() && text.size() <= 18 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

JobsDecoded decodePadded(std::string_view text) {
  // The decoder reads up to kJobPadding bytes past the text.
  std::string padded;
  padded.reserve(text.size() + kJobPadding);
  padded.assign(text);
  return decodeJobsRequest(padded);
}

}  // namespace

BrokerTopics BrokerTopics::of(std::string_view prefix, std::string_view station) {
  const std::string base = std::string(prefix) + "/" + std::string(station) + "/";
  return BrokerTopics{base + "requests", base + "events", base + "printers", base + "status"};
}

JobsDecoded decodeBrokerRequest(const MqttMessage& message) {
  if (message.contentType.empty()) {
    JobsDecoded decoded = decodePadded(message.payload);
    if (decoded.request && decoded.request->binary) {
      // On /jobs the bytes follow as the next message; a broker message stands alone.
      JobsDecoded refused;
      refused.id = decoded.request->id;
      refused.error =
          "A document sent as bytes is the payload of a submit with a content type, its fields "
          "in user properties";
      return refused;
    }
    return decoded;
  }
  nlohmann::json fields = nlohmann::json::object();
  fields["op"] = "submit";
  for (const auto& [name, value] : message.userProperties) {
    // The payload is the document and binary is set below, so properties cannot replace either.
    if (name == "document" || name == "binary") continue;
    if ((name == "copies" || name == "expireAfter") && isWholeNumber(value)) {
      fields[name] = std::stoll(value);
    } else {
      fields[name] = value;
    }
  }
  fields["binary"] = true;
  JobsDecoded decoded =
      decodePadded(fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (decoded.request) {
    // An "op" property overwrites the default set above, so "cancel" can get this far.
    if (decoded.request->op != JobsRequest::Op::submit) {
      JobsDecoded refused;
      refused.error = "A message with a content type is a submit";
      return refused;
    }
    decoded.request->document = message.payload;
  }
  return decoded;
}

}  // namespace printagent
