// SPDX-License-Identifier: Apache-2.0
#include "server/websocket/WebSocketFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace printagent {

// Drives the WebSocket frame functions with hand-written byte tables and compares the results with
// fixed answers. Client headers go through parseFrameHeader, and those that parse go on to
// isValidClientFrame; close payloads, server headers and masking have their own tables or loops.
// Nothing is shared between the tests but the constant key and the small builders for bytes and
// headers. GoogleTest finds PrintTo by the argument's namespace, so it stands outside the unnamed
// one, and its int{} casts make byte fields print as numbers instead of characters.
void PrintTo(const FrameHeader& header, std::ostream* out) {
  *out << "{fin " << header.fin << ", rsv " << int{header.rsv} << ", opcode "
       << int{static_cast<std::uint8_t>(header.opcode)} << ", masked " << header.masked << ", key "
       << int{header.maskKey[0]} << ' ' << int{header.maskKey[1]} << ' ' << int{header.maskKey[2]}
       << ' ' << int{header.maskKey[3]} << ", length " << header.payloadLength << ", header "
       << header.headerSize << " bytes}";
}

namespace {

using Status = FrameHeaderParse::Status;
using Bytes = std::vector<std::uint8_t>;

// The key of the RFC 6455 example, so the masked "Hello" below can be compared with the published
// bytes.
constexpr std::array<std::uint8_t, 4> kKey = {0x37, 0xFA, 0x21, 0x3D};

// Takes the head by value, so it can be extended and returned; chained sums such as start + key +
// payload then read in wire order.
Bytes operator+(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The same key as a vector, because operator+ above joins only Bytes.
const Bytes kKeyBytes(kKey.begin(), kKey.end());

// Expected result for a header that parses: masked is fixed to true and the key to kKey, since
// each accepted row is masked with that key.
FrameHeader header(bool fin, std::uint8_t rsv, FrameKind opcode, std::uint64_t length,
                   std::size_t headerSize) {
  return FrameHeader{fin, rsv, opcode, true, kKey, length, headerSize};
}

// Each input is offered whole and cut short at every length: below `decidedAt` bytes the
// parser must ask for more, from there on give the expected answer (bytes past the header,
// payload, change nothing).
TEST(WebSocketFrameTest, ParsesClientHeadersAndRefusesBadOnesAsSoonAsTheyShow) {
  // For a protocolError row `expected` stays {} and is not compared.
  struct Case {
    std::string name;
    Bytes bytes;
    std::size_t decidedAt;
    Status status;
    FrameHeader expected;
  };
  // decidedAt follows from the layout: 2 bytes, then 0, 2 or 8 of extended length, then 4 of key,
  // giving 6, 8 or 14. In 0x81 0x85 the first byte is FIN plus opcode 1, the second the mask bit
  // plus length 5. Errors show earlier: a missing mask bit is known after 2 bytes, a 64-bit length
  // with its top bit set after 3, as that bit is in the first length byte.
  std::vector<Case> cases = {
      {"7-bit length, followed by its payload",
       Bytes{0x81, 0x85} + kKeyBytes + Bytes{0x7F, 0x9F, 0x4D, 0x51, 0x58}, 6, Status::complete,
       header(true, 0, FrameKind::text, 5, 6)},
      {"largest 7-bit length", Bytes{0x89, 0xFD} + kKeyBytes, 6, Status::complete,
       header(true, 0, FrameKind::ping, 125, 6)},
      {"empty close", Bytes{0x88, 0x80} + kKeyBytes, 6, Status::complete,
       header(true, 0, FrameKind::close, 0, 6)},
      {"16-bit length, first fragment", Bytes{0x02, 0xFE, 0x01, 0x00} + kKeyBytes, 8,
       Status::complete, header(false, 0, FrameKind::binary, 256, 8)},
      {"largest 16-bit length", Bytes{0x80, 0xFE, 0xFF, 0xFF} + kKeyBytes, 8, Status::complete,
       header(true, 0, FrameKind::continuation, 65535, 8)},
      {"64-bit length", Bytes{0x82, 0xFF, 0, 0, 0, 0, 0, 1, 0, 0} + kKeyBytes, 14, Status::complete,
       header(true, 0, FrameKind::binary, 65536, 14)},
      {"largest 64-bit length",
       Bytes{0x00, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE} + kKeyBytes, 14,
       Status::complete, header(false, 0, FrameKind::continuation, 0x7FFF'FFFF'FFFF'FFFE, 14)},
      {"reserved bits are reported, not refused", Bytes{0xF1, 0x80} + kKeyBytes, 6,
       Status::complete, header(true, 7, FrameKind::text, 0, 6)},
      {"RSV1 alone", Bytes{0x4A, 0x80} + kKeyBytes, 6, Status::complete,
       header(false, 4, FrameKind::pong, 0, 6)},
      {"16-bit form of a short length is taken as sent", Bytes{0x81, 0xFE, 0x00, 0x05} + kKeyBytes,
       8, Status::complete, header(true, 0, FrameKind::text, 5, 8)},
      {"64-bit form of a short length is taken as sent",
       Bytes{0x81, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0x05} + kKeyBytes, 14, Status::complete,
       header(true, 0, FrameKind::text, 5, 14)},
      {"unmasked", Bytes{0x81, 0x05, 'H', 'e', 'l', 'l', 'o'}, 2, Status::protocolError, {}},
      {"unmasked with 64-bit length",
       Bytes{0x82, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0},
       2,
       Status::protocolError,
       {}},
      {"64-bit length with the top bit set",
       Bytes{0x82, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0} + kKeyBytes,
       3,
       Status::protocolError,
       {}},
  };
  // The opcode sits in the first byte, yet decidedAt is 2: with one byte the parser is still
  // expected to ask for more. 0x80 sets FIN, and the second byte 0x80 is a masked, empty payload,
  // so the opcode is the only thing wrong.
  for (std::uint8_t opcode : {0x3, 0x4, 0x5, 0x6, 0x7, 0xB, 0xC, 0xD, 0xE, 0xF}) {
    cases.push_back({"reserved opcode " + std::to_string(opcode),
                     Bytes{static_cast<std::uint8_t>(0x80 | opcode), 0x80} + kKeyBytes,
                     2,
                     Status::protocolError,
                     {}});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bound is inclusive, so the whole input is tried too; size 0 checks that an empty read
    // asks for more.
    for (std::size_t size = 0; size <= c.bytes.size(); ++size) {
      SCOPED_TRACE("first " + std::to_string(size) + " bytes");
      const FrameHeaderParse parsed = parseFrameHeader(c.bytes.data(), size);
      // A wrong answer given too early fails here, for instance a header called complete before
      // its key has arrived.
      if (size < c.decidedAt) {
        EXPECT_EQ(parsed.status, Status::needMoreBytes);
        continue;
      }
      EXPECT_EQ(parsed.status, c.status);
      // The header is compared only when complete; after an error its fields carry no promise.
      if (c.status == Status::complete) {
        EXPECT_EQ(parsed.header, c.expected);
      }
    }
  }
}

// Parsing and judging are separate steps: each row must parse as complete, even the invalid ones,
// and only isValidClientFrame turns them down.
TEST(WebSocketFrameTest, JudgesReservedBitsAndControlFramesOnTheHeader) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool valid;
  };
  // Control frames may carry at most 125 bytes and must have FIN set: 0xFE 0x00 0x7E announces
  // 126, and 0x09 is a ping without FIN. The reserved bits are 0x40, 0x20 and 0x10 of the first
  // byte, so 0xC1 is a final text frame with RSV1.
  const Case cases[] = {
      {"final text", Bytes{0x81, 0x85} + kKeyBytes, true},
      {"first fragment of a message", Bytes{0x01, 0x85} + kKeyBytes, true},
      {"long binary", Bytes{0x82, 0xFF, 0, 0, 0, 0, 0x10, 0, 0, 0} + kKeyBytes, true},
      {"ping of 125 bytes", Bytes{0x89, 0xFD} + kKeyBytes, true},
      {"close with a status", Bytes{0x88, 0x82} + kKeyBytes, true},
      {"ping of 126 bytes", Bytes{0x89, 0xFE, 0x00, 0x7E} + kKeyBytes, false},
      {"pong of 10 MB", Bytes{0x8A, 0xFF, 0, 0, 0, 0, 0, 0x98, 0x96, 0x80} + kKeyBytes, false},
      {"fragmented ping", Bytes{0x09, 0x80} + kKeyBytes, false},
      {"fragmented close", Bytes{0x08, 0x80} + kKeyBytes, false},
      {"RSV1 on text", Bytes{0xC1, 0x80} + kKeyBytes, false},
      {"RSV2 on continuation", Bytes{0xA0, 0x80} + kKeyBytes, false},
      {"RSV3 on pong", Bytes{0x9A, 0x80} + kKeyBytes, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FrameHeaderParse parsed = parseFrameHeader(c.bytes.data(), c.bytes.size());
    // Stops the test on a parse failure, since the header could not be judged then.
    ASSERT_EQ(parsed.status, Status::complete);
    EXPECT_EQ(isValidClientFrame(parsed.header), c.valid);
  }
}

// A close frame's payload and the status that answers it.
TEST(WebSocketFrameTest, AnswersCloseFramesWithTheirCodeOrAnError) {
  // Puts the code in front of the reason, high byte first: 1001 is 0x03E9 and becomes 0x03 0xE9.
  // The casts are needed because braces refuse narrowing to char.
  auto payload = [](std::uint16_t code, std::string reason = "") {
    return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)} + reason;
  };
  struct Case {
    std::string name;
    std::string payload;
    std::uint16_t expected;
  };
  // An absent code is answered with 1000, a lone byte with 1002 because a code takes two. Reasons
  // that are not valid UTF-8 give 1007: an encoded surrogate, or a three-byte sequence cut after
  // two. The last row has both faults and expects 1002, so the code is judged before the reason.
  // The 123-byte reason plus the code fills the 125 bytes of a control frame.
  std::vector<Case> cases = {
      {"no payload", "", 1000},
      {"one byte", "\x03", 1002},
      {"reason", payload(1001, "going"), 1001},
      {"reason of 123 bytes", payload(4000, std::string(123, 'r')), 4000},
      {"multi-byte reason", payload(1000, "\xCE\xBA\xF0\x9D\x84\x9E"), 1000},
      {"surrogate in the reason", payload(1000, "a\xED\xA0\x80"), 1007},
      {"reason cut inside a code point", payload(1000, "\xE2\x82"), 1007},
      {"invalid code and bad reason", payload(1005, "\xFF"), 1002},
  };
  // Accepted codes are echoed unchanged, including both ends of the 3000 to 4999 range.
  for (std::uint16_t code : {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014,
                             3000, 3999, 4000, 4999}) {
    cases.push_back({"code " + std::to_string(code), payload(code), code});
  }
  // Codes that must not appear in a close frame, and the neighbours of the accepted ranges, such
  // as 999, 2999 and 5000, are answered with 1002.
  for (std::uint16_t code : {0, 999, 1004, 1005, 1006, 1015, 1016, 1100, 2000, 2999, 5000, 65535}) {
    cases.push_back({"code " + std::to_string(code), payload(code), 1002});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<std::uint16_t>(closeReply(c.payload.data(), c.payload.size())),
              c.expected);
  }
  // 1007 is 0x03EF, so the payload is those two bytes, high byte first, without a reason.
  const auto bytes = closePayload(CloseStatus::invalidPayload);
  EXPECT_EQ(std::string(bytes.data(), bytes.size()), "\x03\xEF");
}

TEST(WebSocketFrameTest, EncodesServerHeadersWithTheShortestLength) {
  struct Case {
    FrameKind opcode;
    bool fin;
    std::uint64_t length;
    Bytes expected;
  };
  // The lengths sit on both sides of each switch: 125 still fits the second byte, 126 needs the
  // 0x7E marker and two bytes, 65536 the 0x7F marker and eight. 0x1'0000'0002 has bits above the
  // low 32, which must reach the wire as well. The mask bit is clear throughout, as servers send
  // unmasked.
  const Case cases[] = {
      {FrameKind::text, true, 0, {0x81, 0x00}},
      {FrameKind::text, true, 125, {0x81, 0x7D}},
      {FrameKind::text, true, 126, {0x81, 0x7E, 0x00, 0x7E}},
      {FrameKind::text, true, 65535, {0x81, 0x7E, 0xFF, 0xFF}},
      {FrameKind::text, true, 65536, {0x81, 0x7F, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00}},
      {FrameKind::binary, true, 0x1'0000'0002, {0x82, 0x7F, 0, 0, 0, 0x01, 0, 0, 0, 0x02}},
      {FrameKind::text, false, 300, {0x01, 0x7E, 0x01, 0x2C}},
      {FrameKind::continuation, true, 1, {0x80, 0x01}},
      {FrameKind::close, true, 2, {0x88, 0x02}},
      {FrameKind::pong, true, 0, {0x8A, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("opcode " + std::to_string(static_cast<int>(c.opcode)) + ", fin " +
                 std::to_string(c.fin) + ", length " + std::to_string(c.length));
    std::array<std::uint8_t, kMaxServerFrameHeaderSize> out;
    // Fills the buffer with a recognisable value, so a header byte the encoder counts but does not
    // write shows up in the comparison.
    out.fill(0xEE);
    const std::size_t size = encodeFrameHeader(c.opcode, c.fin, c.length, out);
    // Must hold before the next line, which would otherwise build a range running past the array.
    ASSERT_LE(size, out.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size)), c.expected);
  }
}

TEST(WebSocketFrameTest, MasksTheExampleFrameOfRfc6455) {
  const std::string plain = "Hello";
  std::string masked(plain.size(), '\0');
  // The output is sized beforehand because applyMask writes through a bare pointer. 'H' is 0x48,
  // and 0x48 ^ 0x37 = 0x7F; the fifth letter starts the key again: 0x6F ^ 0x37 = 0x58.
  applyMask(masked.data(), plain.data(), plain.size(), kKey, 0);
  EXPECT_EQ(masked, "\x7F\x9F\x4D\x51\x58");
}

// Every offset and length modulo 16 (the block and word loops and the tail), into another
// buffer and in place, never writing past n bytes; masking twice gives the input back, and
// the result tells whether what it wrote is all ASCII.
TEST(WebSocketFrameTest, MaskRoundTripsAtEveryOffsetAndLength) {
  // Bytes kept behind the n payload bytes to reveal a write past the end.
  constexpr std::size_t kGuard = 8;
  // Offsets 0 to 7 start at each of the four key bytes twice; the last one does not fit in 32 bits
  // and starts at key byte 3.
  for (std::uint64_t offset : {0ull, 1ull, 2ull, 3ull, 4ull, 5ull, 6ull, 7ull, 0x1'0000'0003ull}) {
    for (std::size_t n = 0; n <= 41; ++n) {
      SCOPED_TRACE("offset " + std::to_string(offset) + ", " + std::to_string(n) + " bytes");
      std::string plain(n, '\0');
      // Gives 1, 30, 59, 88, 117, 146 and so on: up to five bytes are all ASCII, the sixth is not,
      // so both answers of the ASCII check occur.
      for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<char>(i * 29 + 1);

      std::string masked(n + kGuard, '#');
      const bool ascii = applyMask(masked.data(), plain.data(), n, kKey, offset);
      bool allAscii = true;
      for (std::size_t i = 0; i < n; ++i) {
        // The expected byte comes from the plain definition, one byte at a time, independent of
        // how applyMask groups its work. The casts drop the sign extension of char.
        EXPECT_EQ(static_cast<std::uint8_t>(masked[i]),
                  static_cast<std::uint8_t>(plain[i] ^ kKey[(offset + i) % 4]))
            << "byte " << i;
        if (static_cast<std::uint8_t>(masked[i]) >= 0x80) allAscii = false;
      }
      EXPECT_EQ(ascii, allAscii);
      EXPECT_EQ(masked.substr(n), std::string(kGuard, '#'));

      std::string inPlace = plain + std::string(kGuard, '#');
      applyMask(inPlace.data(), inPlace.data(), n, kKey, offset);
      // Both strings end in the same guard, so this one comparison covers the payload and the
      // bytes behind it.
      EXPECT_EQ(inPlace, masked);

      // The second pass writes the plain text again, so its result must describe the plain bytes,
      // not the masked input. For n = 0 it is true.
      const bool plainAscii = applyMask(inPlace.data(), inPlace.data(), n, kKey, offset);
      EXPECT_EQ(inPlace.substr(0, n), plain);
      EXPECT_EQ(plainAscii,
                std::none_of(plain.begin(), plain.end(), [](char c) { return (c & 0x80) != 0; }));
    }
  }
}

// A payload arrives in pieces: unmasking each at its offset in the payload equals
// unmasking it whole, wherever it is cut.
TEST(WebSocketFrameTest, MaskingInPiecesEqualsMaskingWhole) {
  std::string payload(37, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(0xA0 + i);
  std::string whole(payload.size(), '\0');
  applyMask(whole.data(), payload.data(), payload.size(), kKey, 0);
  // Both ends are included, so the first or the second piece is empty once.
  for (std::size_t cut = 0; cut <= payload.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    std::string pieces(payload.size(), '\0');
    applyMask(pieces.data(), payload.data(), cut, kKey, 0);
    // The offset keeps the key in step: after a cut at 5 the second piece starts with kKey[1].
    // Passing 0 would restart at kKey[0] and go wrong unless the cut is a multiple of 4.
    applyMask(pieces.data() + cut, payload.data() + cut, payload.size() - cut, kKey, cut);
    EXPECT_EQ(pieces, whole);
  }
}

}  // namespace
}  // namespace printagent
