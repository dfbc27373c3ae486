// SPDX-License-Identifier: Apache-2.0
#include "server/websocket/WebSocketFrame.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string_view>

#include "server/websocket/Utf8Validator.h"

namespace printagent {

namespace {

// Reads the headers of masked client frames, writes those of unmasked server frames, and handles
// the payload bytes and close codes between them. parseFrameHeader settles what the leading bytes
// alone can show, and isValidClientFrame then judges the header it completed. closeReply picks the
// status that answers a close payload already unmasked, and closePayload turns a status back into
// bytes. Nothing is kept between calls: parsing starts again from the first byte of the frame, and
// applyMask learns its place in the payload from its offset.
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
  // The length is big-endian, so its top bit sits in data[2]. With only two bytes there the test
  // is skipped, and the size check below asks for more.
  if (shortLength == 127 && size >= 3 && (data[2] & 0x80) != 0) {
    return {Status::protocolError, {}};
  }
  // Two fixed bytes, the extended length and the four key bytes: 6, 8 or 14 in all. Every read
  // below stays within this size.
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

// The casts to unsigned keep a byte such as 0xE8 from being sign-extended over the high byte: 0x03
// 0xE8 must give 1000.
CloseStatus closeReply(const char* payload, std::size_t size) {
  if (size == 0) return CloseStatus::normalClosure;
  if (size == 1) return CloseStatus::protocolError;
  const auto code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                               static_cast<std::uint8_t>(payload[1]));
  if (!isValidCloseCode(code)) return CloseStatus::protocolError;
  if (!Utf8Validator::isValid(std::string_view(payload + 2, size - 2))) {
    return CloseStatus::invalidPayload;
  }
  // The result need not be a named enumerator: 3000 is echoed as it is, since the enum's
  // underlying type holds any 16-bit code.
  return static_cast<CloseStatus>(code);
}

std::array<char, 2> closePayload(CloseStatus status) {
  const auto code = static_cast<std::uint16_t>(status);
  return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

// The reserved bits stay 0, and out[1] is at most 127, so the mask bit stays clear. 125 fits in
// out[1], 126 to 65535 take two more bytes, and 65536 takes eight.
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

bool applyMask(char* dst, const char* src, std::size_t n, const std::array<std::uint8_t, 4>& mask,
               std::uint64_t offset) {
  // The key rotated to the offset, repeated to eight bytes (byte j masks position offset + j).
  std::uint32_t key4;
  std::memcpy(&key4, mask.data(), 4);
  const unsigned shift = static_cast<unsigned>(offset % 4) * 8;
  // At offset 5 the shift is 8, so key bytes k0 k1 k2 k3 become k1 k2 k3 k0, counting on
  // little-endian order. Shift 0 is left out because shifting a 32-bit value by 32 is undefined.
  if (shift != 0) key4 = (key4 >> shift) | (key4 << (32 - shift));
  const std::uint64_t key8 = key4 | (std::uint64_t{key4} << 32);
  std::uint64_t seen = 0;  // the bytes written, or-ed: their top bits tell non-ASCII
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i key16 = _mm_set1_epi64x(static_cast<long long>(key8));
  __m128i seen16 = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i chunk =
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), key16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), chunk);
    seen16 = _mm_or_si128(seen16, chunk);
  }
  // The movemask gathers the top bit of each of the 16 bytes; one set bit is enough to make the
  // final test fail.
  if (_mm_movemask_epi8(seen16) != 0) seen = 0x80;
#endif
  for (; i + 8 <= n; i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, src + i, 8);
    chunk ^= key8;
    std::memcpy(dst + i, &chunk, 8);
    seen |= chunk;
  }
  // i is a multiple of 8 here: the tail starts at key byte 0.
  for (std::size_t j = 0; i < n; ++i, ++j) {
    const auto byte = static_cast<unsigned char>(static_cast<unsigned char>(src[i]) ^
                                                 static_cast<unsigned char>(key8 >> (8 * j)));
    dst[i] = static_cast<char>(byte);
    seen |= byte;
  }
  return (seen & 0x8080'8080'8080'8080ull) == 0;
}

}  // namespace printagent
