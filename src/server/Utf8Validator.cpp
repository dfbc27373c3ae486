// SPDX-License-Identifier: Apache-2.0
#include "server/Utf8Validator.h"

#include <array>
#include <cstring>

namespace printagent {

namespace {

// Byte classes: bytes of one class lead to the same state from every state.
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
  classCount,
};

constexpr std::size_t kRow = 16;
static_assert(classCount <= kRow);

// States, in rows of kRow (Utf8Validator::kAccept and kReject are the first two).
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

constexpr std::array<std::uint8_t, 256> makeClasses() {
  std::array<std::uint8_t, 256> classes{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    Class c = never;
    if (byte <= 0x7F) {
      c = ascii;
    } else if (byte <= 0x8F) {
      c = continuation1;
    } else if (byte <= 0x9F) {
      c = continuation2;
    } else if (byte <= 0xBF) {
      c = continuation3;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      c = lead2;
    } else if (byte == 0xE0) {
      c = leadE0;
    } else if (byte == 0xED) {
      c = leadED;
    } else if (byte >= 0xE1 && byte <= 0xEF) {
      c = lead3;
    } else if (byte == 0xF0) {
      c = leadF0;
    } else if (byte >= 0xF1 && byte <= 0xF3) {
      c = lead4;
    } else if (byte == 0xF4) {
      c = leadF4;
    }
    classes[byte] = c;
  }
  return classes;
}

constexpr std::uint8_t row(State state) {
  return static_cast<std::uint8_t>(state * kRow);
}

constexpr std::array<std::uint8_t, stateCount * kRow> makeTransitions() {
  std::array<std::uint8_t, stateCount * kRow> next{};
  for (auto& cell : next) cell = row(reject);
  auto set = [&next](State from, Class c, State to) { next[from * kRow + c] = row(to); };
  set(accept, ascii, accept);
  set(accept, lead2, need1);
  set(accept, leadE0, afterE0);
  set(accept, lead3, need2);
  set(accept, leadED, afterED);
  set(accept, leadF0, afterF0);
  set(accept, lead4, need3);
  set(accept, leadF4, afterF4);
  for (Class c : {continuation1, continuation2, continuation3}) {
    set(need1, c, accept);
    set(need2, c, need1);
    set(need3, c, need2);
  }
  set(afterE0, continuation3, need1);
  set(afterED, continuation1, need1);
  set(afterED, continuation2, need1);
  set(afterF0, continuation2, need2);
  set(afterF0, continuation3, need2);
  set(afterF4, continuation1, need2);
  return next;
}

constexpr std::array<std::uint8_t, 256> kClasses = makeClasses();
constexpr std::array<std::uint8_t, stateCount* kRow> kTransitions = makeTransitions();
static_assert(row(accept) == Utf8Validator::kAccept && row(reject) == Utf8Validator::kReject);

constexpr std::uint64_t kHighBits = 0x8080'8080'8080'8080ull;
// Bytes run through the state machine between two looks for a run of ASCII.
constexpr std::size_t kBlock = 32;

}  // namespace

bool Utf8Validator::feed(const char* data, std::size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* const end = p + size;
  std::uint8_t state = state_;
  while (p != end) {
    if (state == kAccept) {
      // Between code points: skip whole blocks of ASCII.
      while (static_cast<std::size_t>(end - p) >= kBlock) {
        std::uint64_t words[kBlock / 8];
        std::memcpy(words, p, kBlock);
        if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) break;
        p += kBlock;
      }
      if (p == end) break;
    }
    // A block through the machine; the reject state never leaves, so one look at its end.
    const unsigned char* stop = static_cast<std::size_t>(end - p) > kBlock ? p + kBlock : end;
    for (; p != stop; ++p) state = kTransitions[state + kClasses[*p]];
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
