// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace printagent {

/// The opcode of a WebSocket frame (RFC 6455); every other value is reserved.
enum class FrameKind : std::uint8_t {
  continuation = 0x0,
  text = 0x1,
  binary = 0x2,
  close = 0x8,
  ping = 0x9,
  pong = 0xA,
};

/// Close, ping and pong: frames that are never part of a message.
constexpr bool isControl(FrameKind kind) {
  return static_cast<std::uint8_t>(kind) >= 0x8;
}

/// The part of a frame before its payload.
struct FrameHeader {
  bool fin = false;
  /// The three reserved bits, RSV1 as 0x4, RSV2 as 0x2, RSV3 as 0x1.
  std::uint8_t rsv = 0;
  FrameKind opcode = FrameKind::continuation;
  bool masked = false;
  std::array<std::uint8_t, 4> maskKey{};
  std::uint64_t payloadLength = 0;
  /// Bytes from the start of the frame to its payload.
  std::size_t headerSize = 0;

  bool operator==(const FrameHeader&) const = default;
};

struct FrameHeaderParse {
  enum class Status { needMoreBytes, complete, protocolError };
  Status status = Status::needMoreBytes;
  /// The header, when complete.
  FrameHeader header;
};

/// Parses the header of a frame sent by a client, from the first `size` bytes at `data`
/// (payload bytes behind it are not looked at). protocolError: the frame is not masked, its
/// opcode is reserved, or its 64-bit length has the most significant bit set; each is
/// reported as soon as the bytes that show it are there, before the rest of the header.
/// The reserved bits, control frame lengths and fragmentation, and lengths written longer
/// than needed are the caller's to judge.
FrameHeaderParse parseFrameHeader(const std::uint8_t* data, std::size_t size);

/// Whether a client frame whose header parsed keeps the rules that parseFrameHeader leaves to
/// its caller, on a connection that negotiated no extension: no reserved bit is set, and a
/// control frame is final and carries at most 125 bytes. A frame that breaks them is a
/// protocol error (close status 1002), found before any of its payload is taken.
bool isValidClientFrame(const FrameHeader& header);

/// Close status codes the server sends (RFC 6455, 7.4.1). A close frame from the client is
/// answered with its own code, which may be any code closeReply accepts.
enum class CloseStatus : std::uint16_t {
  normalClosure = 1000,
  goingAway = 1001,
  protocolError = 1002,
  invalidPayload = 1007,  // a text message or close reason that is not UTF-8
  policyViolation = 1008,
  messageTooBig = 1009,
  internalError = 1011,
};

/// Whether a client may send `code` in a close frame (RFC 6455, 7.4): the codes defined for
/// the protocol and registered since (1000 to 1003, 1007 to 1014), and those left to
/// libraries and applications (3000 to 4999). 1005, 1006 and 1015 only report what happened
/// and are never sent; 1004 is reserved and the rest unassigned.
bool isValidCloseCode(std::uint16_t code);

/// The status that answers a client's close frame whose payload is the `size` bytes at
/// `payload` (RFC 6455, 5.5.1): its own code echoed, normalClosure when it has none,
/// protocolError for a payload of one byte or a code a client may not send, and
/// invalidPayload when the reason after the code is not UTF-8.
CloseStatus closeReply(const char* payload, std::size_t size);

/// The payload of a close frame carrying `status`: the code in two bytes, big-endian.
std::array<char, 2> closePayload(CloseStatus status);

/// Longest header of a server frame: no mask key, 64-bit length.
inline constexpr std::size_t kMaxServerFrameHeaderSize = 10;

/// Writes the header of an unmasked frame with a payload of `payloadLength` bytes, the
/// length in its shortest form, and returns its size (2, 4 or 10 bytes).
std::size_t encodeFrameHeader(FrameKind opcode, bool fin, std::uint64_t payloadLength,
                              std::array<std::uint8_t, kMaxServerFrameHeaderSize>& out);

/// Writes the n bytes at src, masked (or unmasked: the same operation) with `mask`, to dst,
/// which may be src itself. `offset` is the position of src[0] within its frame's payload,
/// so a payload can be done piece by piece. Returns whether every byte written is ASCII (below
/// 0x80), which spares a text's UTF-8 check the bytes of the common case.
bool applyMask(char* dst, const char* src, std::size_t n, const std::array<std::uint8_t, 4>& mask,
               std::uint64_t offset);

}  // namespace printagent
