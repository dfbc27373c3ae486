// SPDX-License-Identifier: Apache-2.0
#include "server/websocket/WebSocketFrame.h"

#include <cstring>
#include <string_view>

#include "server/websocket/Utf8Validator.h"

namespace printagent {

namespace {

bool isReserved(std::uint8_t opcode) {
  return (opcode >= 0x3 && opcode <= 0x7) || opcode >= 0xB;
}

}  // namespace

FrameHeaderParse parseFrameHeader(const std::uint8_t* data, std::size_t size) {
  using Status = FrameHeaderParse::Status;
  if (size < 2) return {Status::needMoreBytes, {}};
  const std::uint8_t opcode = data[0] & 0x0F;
  if ((data[1] & 0x80) == 0 || isReserved(opcode)) return {Status::protocolError, {}};
  const std::uint8_t shortLength = data[1] & 0x7F;
  if (shortLength == 127 && size >= 3 && (data[2] & 0x80) != 0) {
    return {Status::protocolError, {}};
  }
  const std::size_t headerSize = 2 + (shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0) + 4;
  if (size < headerSize) return {Status::needMoreBytes, {}};

  FrameHeader header;
  header.fin = (data[0] & 0x80) != 0;
  header.rsv = (data[0] >> 4) & 0x07;
  header.opcode = static_cast<FrameKind>(opcode);
  header.masked = true;
  header.payloadLength = shortLength;
  if (shortLength == 126) {
    header.payloadLength = (std::uint64_t{data[2]} << 8) | data[3];
  } else if (shortLength == 127) {
    header.payloadLength = 0;
    for (std::size_t i = 2; i < 10; ++i)
      header.payloadLength = (header.payloadLength << 8) | data[i];
  }
  for (std::size_t i = 0; i < 4; ++i) header.maskKey[i] = data[headerSize - 4 + i];
  header.headerSize = headerSize;
  return {Status::complete, header};
}

bool isValidClientFrame(const FrameHeader& header) {
  if (header.rsv != 0) return false;
  return !isControl(header.opcode) || (header.fin && header.payloadLength <= 125);
}

bool isValidCloseCode(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

CloseStatus closeReply(const char* payload, std::size_t size) {
  if (size == 0) return CloseStatus::normalClosure;
  if (size == 1) return CloseStatus::protocolError;
  const auto code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                               static_cast<std::uint8_t>(payload[1]));
  if (!isValidCloseCode(code)) return CloseStatus::protocolError;
  if (!Utf8Validator::isValid(std::string_view(payload + 2, size - 2))) {
    return CloseStatus::invalidPayload;
  }
  return static_cast<CloseStatus>(code);
}

std::array<char, 2> closePayload(CloseStatus status) {
  const auto code = static_cast<std::uint16_t>(status);
  return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

std::size_t encodeFrameHeader(FrameKind opcode, bool fin, std::uint64_t payloadLength,
                              std::array<std::uint8_t, kMaxServerFrameHeaderSize>& out) {
  out[0] = static_cast<std::uint8_t>((fin ? 0x80 : 0x00) | static_cast<std::uint8_t>(opcode));
  if (payloadLength <= 125) {
    out[1] = static_cast<std::uint8_t>(payloadLength);
    return 2;
  }
  if (payloadLength <= 0xFFFF) {
    out[1] = 126;
    out[2] = static_cast<std::uint8_t>(payloadLength >> 8);
    out[3] = static_cast<std::uint8_t>(payloadLength & 0xFF);
    return 4;
  }
  out[1] = 127;
  for (std::size_t i = 0; i < 8; ++i)
    out[2 + i] = static_cast<std::uint8_t>(payloadLength >> (56 - 8 * i));
  return 10;
}

void applyMask(char* dst, const char* src, std::size_t n, const std::array<std::uint8_t, 4>& mask,
               std::uint64_t offset) {
  // Eight bytes at a time: the key repeated twice, rotated to the offset.
  unsigned char key[8];
  for (std::size_t j = 0; j < 8; ++j) key[j] = mask[(offset + j) % 4];
  std::uint64_t word;
  std::memcpy(&word, key, 8);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, src + i, 8);
    chunk ^= word;
    std::memcpy(dst + i, &chunk, 8);
  }
  for (; i < n; ++i) dst[i] = static_cast<char>(src[i] ^ key[i % 8]);
}

}  // namespace printagent
