// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

#include "broker/MqttClient.h"
#include "server/endpoints/JobsMessages.h"

namespace printagent {

/// The topics of one station under the prefix: PREFIX/STATION/requests, .../events,
/// .../printers and .../status.
struct BrokerTopics {
  std::string requests;
  std::string events;
  std::string printers;
  std::string status;

  static BrokerTopics of(std::string_view prefix, std::string_view station);
};

/// One request taken from the broker. A message with a content type is a "submit" whose payload
/// is the document's bytes, its fields ("id", "type", "url", "copies", "sides", "pageRanges",
/// "expireAfter"; "op" may be left out) in user properties; any other message is a request of the
/// job protocol as a page sends it on /jobs, its document in Base64. Checked as on /jobs, with
/// the same refusal texts.
JobsDecoded decodeBrokerRequest(const MqttMessage& message);

}  // namespace printagent
