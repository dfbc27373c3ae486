// SPDX-License-Identifier: Apache-2.0
#include "broker/BrokerMessages.h"

#include <gtest/gtest.h>

namespace printagent {
namespace {

// Checks the two pure parts of the broker intake: how topic names are built and how an MQTT
// message becomes a job request. A message with a content type carries the document as its payload
// and the job's fields as user properties; one without carries a JSON request. Both kinds go
// through decodeBrokerRequest, which returns either a request or an error text.
TEST(BrokerMessages, TopicsLieUnderPrefixAndStation) {
  const BrokerTopics topics = BrokerTopics::of("print-agent", "till-3");
  EXPECT_EQ(topics.requests, "print-agent/till-3/requests");
  EXPECT_EQ(topics.events, "print-agent/till-3/events");
  EXPECT_EQ(topics.printers, "print-agent/till-3/printers");
  EXPECT_EQ(topics.status, "print-agent/till-3/status");
}

TEST(BrokerMessages, RequestsAreTheJobEndpointsWithBytesAsThePayload) {
  struct Case {
    std::string name;
    MqttMessage message;
    std::string id;
    std::string error;  // empty: decoded
  };
  const auto raw = [](std::vector<std::pair<std::string, std::string>> properties) {
    MqttMessage message;
    message.contentType = "application/pdf";
    // The length is given because the bytes contain a zero, at which a plain literal would end: 8
    // characters, the zero and 0xff make 10.
    message.payload = std::string("%PDF-1.4\0\xff", 10);
    message.userProperties = std::move(properties);
    return message;
  };
  const auto text = [](std::string payload) {
    MqttMessage message;
    message.payload = std::move(payload);
    return message;
  };
  const std::vector<Case> cases = {
      {"base64", text(R"({"op":"submit","id":"a","type":"receipt","document":"JVBE"})"), "a", ""},
      {"bytes", raw({{"id", "b"}, {"type", "receipt"}, {"copies", "2"}, {"expireAfter", "60"}}),
       "b", ""},
      {"bytes, op given", raw({{"op", "submit"}, {"id", "b2"}, {"type", "receipt"}}), "b2", ""},
      {"bytes, copies not a number", raw({{"id", "c"}, {"type", "receipt"}, {"copies", "two"}}),
       "c", "copies must be a whole number from 1 to 999"},
      {"bytes, no id", raw({{"type", "receipt"}}), "", "A job needs an id of 1 to 128 characters"},
      {"bytes, a cancel", raw({{"op", "cancel"}, {"id", "d"}}), "",
       "A message with a content type is a submit"},
      {"binary announced", text(R"({"op":"submit","id":"e","type":"receipt","binary":true})"), "e",
       "A document sent as bytes is the payload of a submit with a content type, its fields in "
       "user properties"},
      {"not json", text("{"), "", "Could not decode request"},
      {"unknown op", text(R"({"op":"print"})"), "", "Unknown request: print"},
  };
  for (const Case& c : cases) {
    const JobsDecoded decoded = decodeBrokerRequest(c.message);
    if (c.error.empty()) {
      ASSERT_TRUE(decoded.request) << c.name << ": " << decoded.error;
      EXPECT_EQ(decoded.request->id, c.id) << c.name;
      // Only the cases with a content type must be marked as binary and hand over the payload
      // unchanged, zero byte included.
      if (!c.message.contentType.empty()) {
        EXPECT_TRUE(decoded.request->binary) << c.name;
        EXPECT_EQ(decoded.request->document, c.message.payload) << c.name;
      }
    } else {
      EXPECT_FALSE(decoded.request) << c.name;
      EXPECT_EQ(decoded.error, c.error) << c.name;
      // The id comes back beside the error where the case expects one, as with "c" and its copies
      // "two", so that a refusal can name its job.
      EXPECT_EQ(decoded.id, c.id) << c.name;
    }
  }
  // The second case, "bytes": its properties "2" and "60" must arrive as numbers. Keep its place
  // in the table, as it is picked by index.
  const JobsDecoded bytes = decodeBrokerRequest(cases[1].message);
  ASSERT_TRUE(bytes.request);
  EXPECT_EQ(bytes.request->options.copies, 2);
  EXPECT_EQ(bytes.request->expireAfterSeconds, 60);
}

}  // namespace
}  // namespace printagent
