// SPDX-License-Identifier: Apache-2.0
#include "server/websocket/WebSocketUpgrade.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace printagent {

namespace {

// Decides whether an HTTP request may become a WebSocket connection and builds the reply either
// way. The answer method checks that the four headers are present, then the two upgrade headers,
// then the version, and the first failure ends in a 400 from refusal. Only a request that passes
// them all reaches acceptKey, whose result goes into the 101 reply.
constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr long kSupportedVersions[] = {13};

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

HttpReply refusal(std::string body = {}) {
  HttpReply reply;
  reply.status = 400;
  if (!body.empty()) reply.setHeader("Content-Type", "text/plain; charset=utf-8");
  reply.body = std::move(body);
  return reply;
}

// The whole text must be a number: "13" gives 13, while "13x", an empty text or an overflowing one
// gives 0. As 0 is not in kSupportedVersions, the caller refuses it like any other unsupported
// version.
long versionNumber(std::string_view value) {
  long number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size()) return 0;
  return number;
}

std::string supportedList() {
  std::string list = "[";
  for (std::size_t i = 0; i < std::size(kSupportedVersions); ++i) {
    if (i > 0) list += ", ";
    list += std::to_string(kSupportedVersions[i]);
  }
  return list + "]";
}

}  // namespace

WebSocketUpgrade::Outcome WebSocketUpgrade::answer(const HttpRequest& request) {
  auto upgrade = request.header("Upgrade");
  auto connection = request.header("Connection");
  auto key = request.header("Sec-WebSocket-Key");
  auto version = request.header("Sec-WebSocket-Version");
  if (!upgrade || !connection || !key || !version) return {refusal(), false};
  if (lower(*upgrade) != "websocket") return {refusal(), false};
  // Searched for within the value because Connection can hold a list, such as "keep-alive,
  // Upgrade".
  if (lower(*connection).find("upgrade") == std::string::npos) return {refusal(), false};

  long number = versionNumber(*version);
  if (std::find(std::begin(kSupportedVersions), std::end(kSupportedVersions), number) ==
      std::end(kSupportedVersions)) {
    HttpReply reply =
        refusal("WebSocket protocol version " + std::string(*version) +
                " not supported. Supported protocol versions are: " + supportedList());
    // Unlike the other refusals, this one names a version the client can retry with.
    reply.setHeader("Sec-WebSocket-Version", std::to_string(kSupportedVersions[0]));
    return {std::move(reply), false};
  }

  HttpReply reply;
  reply.status = 101;
  reply.skipCompression = true;
  reply.switchingProtocols = true;
  reply.setHeader("Upgrade", "websocket");
  reply.setHeader("Connection", "Upgrade");
  reply.setHeader("Sec-WebSocket-Accept", acceptKey(*key));
  return {std::move(reply), true};
}

std::string WebSocketUpgrade::acceptKey(std::string_view key) {
  std::string text(key);
  text.append(kGuid);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // Base64 turns the 20 digest bytes into 28 characters, and EVP_EncodeBlock adds a terminating
  // zero, hence 29. The length it returns leaves that zero out.
  unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  int length = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

}  // namespace printagent
