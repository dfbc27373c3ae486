// SPDX-License-Identifier: Apache-2.0
#include "server/websocket/Utf8Validator.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace printagent {

namespace {

// Byte classes: bytes of one class lead to the same state from every state (the rows below
// are built from them).
enum Class : std::uint8_t {
  ascii,          // 00..7F
  continuation1,  // 80..8F
  continuation2,  // 90..9F
  continuation3,  // A0..BF
  never,          // C0, C1 (only overlong forms), F5..FF (past U+10FFFF)
  lead2,          // C2..DF
  leadE0,         // E0: the next byte is A0..BF, else overlong
  lead3,          // E1..EC, EE, EF
  leadED,         // ED: the next byte is 80..9F, else a surrogate
  leadF0,         // F0: the next byte is 90..BF, else overlong
  lead4,          // F1..F3
  leadF4,         // F4: the next byte is 80..8F, else past U+10FFFF
};

// States of the machine. Each is kept as its bit offset (state * 6) in a 64-bit row: the row
// of a byte holds, at each state's offset, the offset of the state that byte leads to, so a
// step is one shift of a row that does not depend on the state (no chain of loads).
enum State : std::uint8_t {
  accept,
  reject,
  need1,  // one continuation byte to come
  need2,
  need3,
  afterE0,
  afterED,
  afterF0,
  afterF4,
  stateCount,
};

constexpr unsigned kBits = 6;
static_assert(stateCount * kBits <= 64);

constexpr std::uint8_t offset(State state) {
  return static_cast<std::uint8_t>(state * kBits);
}

constexpr Class classOf(unsigned byte) {
  if (byte <= 0x7F) return ascii;
  if (byte <= 0x8F) return continuation1;
  if (byte <= 0x9F) return continuation2;
  if (byte <= 0xBF) return continuation3;
  if (byte >= 0xC2 && byte <= 0xDF) return lead2;
  if (byte == 0xE0) return leadE0;
  if (byte == 0xED) return leadED;
  if (byte >= 0xE1 && byte <= 0xEF) return lead3;
  if (byte == 0xF0) return leadF0;
  if (byte >= 0xF1 && byte <= 0xF3) return lead4;
  if (byte == 0xF4) return leadF4;
  return never;
}

constexpr State next(State from, Class c) {
  switch (from) {
    case accept:
      switch (c) {
        case ascii:
          return accept;
        case lead2:
          return need1;
        case leadE0:
          return afterE0;
        case lead3:
          return need2;
        case leadED:
          return afterED;
        case leadF0:
          return afterF0;
        case lead4:
          return need3;
        case leadF4:
          return afterF4;
        default:
          return reject;
      }
    case need1:
    case need2:
    case need3: {
      const bool continuation = c == continuation1 || c == continuation2 || c == continuation3;
      if (!continuation) return reject;
      return from == need1 ? accept : from == need2 ? need1 : need2;
    }
    case afterE0:
      return c == continuation3 ? need1 : reject;
    case afterED:
      return c == continuation1 || c == continuation2 ? need1 : reject;
    case afterF0:
      return c == continuation2 || c == continuation3 ? need2 : reject;
    case afterF4:
      return c == continuation1 ? need2 : reject;
    default:
      return reject;
  }
}

constexpr std::array<std::uint64_t, 256> makeRows() {
  std::array<std::uint64_t, 256> rows{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    std::uint64_t row = 0;
    for (unsigned s = 0; s < stateCount; ++s) {
      const State to = next(static_cast<State>(s), classOf(byte));
      row |= std::uint64_t{offset(to)} << offset(static_cast<State>(s));
    }
    rows[byte] = row;
  }
  return rows;
}

constexpr std::array<std::uint64_t, 256> kRows = makeRows();
static_assert(offset(accept) == Utf8Validator::kAccept && offset(reject) == Utf8Validator::kReject);

// Bytes run through the state machine between two looks for a run of ASCII.
constexpr std::size_t kBlock = 64;

// Whether the kBlock bytes at p are all ASCII (no top bit set).
inline bool isAscii(const unsigned char* p) {
#if defined(__SSE2__)
  const auto* v = reinterpret_cast<const __m128i*>(p);
  const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                   _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
  return _mm_movemask_epi8(any) == 0;
#else
  std::uint64_t words[kBlock / 8];
  std::memcpy(words, p, kBlock);
  std::uint64_t any = 0;
  for (std::uint64_t word : words) any |= word;
  return (any & 0x8080'8080'8080'8080ull) == 0;
#endif
}

}  // namespace

bool Utf8Validator::feed(const char* data, std::size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* const end = p + size;
  std::uint8_t state = state_;
  while (p != end) {
    if (state == kAccept) {
      // Between code points: skip whole blocks of ASCII.
      while (static_cast<std::size_t>(end - p) >= kBlock && isAscii(p)) p += kBlock;
      if (p == end) break;
    }
    // A block through the machine; the reject state never leaves, so one look at its end.
    const unsigned char* stop = static_cast<std::size_t>(end - p) > kBlock ? p + kBlock : end;
    std::uint64_t at = state;
    for (; p != stop; ++p) at = (kRows[*p] >> at) & 63;
    state = static_cast<std::uint8_t>(at);
    if (state == kReject) break;
  }
  state_ = state;
  return state != kReject;
}

bool Utf8Validator::isValid(std::string_view text) {
  Utf8Validator validator;
  return validator.feed(text) && validator.complete();
}

}  // namespace printagent
