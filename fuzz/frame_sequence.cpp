// SPDX-License-Identifier: Apache-2.0
// The pure checks behind an upgraded connection's framing, each against a plain reference
// written here: the UTF-8 validator fed the input in random pieces says after every piece
// whether the text so far can still become valid UTF-8, and the frame sequencer, fed the
// input's bytes as frame headers (low nibble the opcode, top bit the final flag), takes
// exactly the frames that keep the order of messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "server/websocket/FrameSequencer.h"
#include "server/websocket/Utf8Validator.h"

namespace {

using printagent::FrameKind;

// Decodes code points one by one: the length from the lead byte, continuation bytes, then
// the value checked against overlong forms, surrogates and U+10FFFF. A sequence cut by the
// end of the text counts as valid when `partialEnd`, so that a prefix of a valid text passes.
bool referenceValid(std::string_view text, bool partialEnd) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length = 0;
    std::uint32_t value = 0;
    if (lead < 0x80) {
      length = 1;
      value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      value = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) {
      if (!partialEnd) return false;
      // Cut short: valid as a prefix when some continuation bytes complete it. Only the
      // second byte has a narrower range (after E0, ED, F0, F4); any later one is as good as
      // 0x80.
      const std::string_view tail = text.substr(i);
      for (unsigned second = 0x80; second <= 0xBF; ++second) {
        std::string candidate(tail);
        if (candidate.size() == 1) candidate += static_cast<char>(second);
        candidate.resize(length, '\x80');
        if (referenceValid(candidate, false)) return true;
        if (tail.size() > 1) break;
      }
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<std::uint8_t>(text[i + k]);
      if ((byte & 0xC0) != 0x80) return false;
      value = (value << 6) | (byte & 0x3F);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// Whether a frame order is one a client may send.
struct ReferenceOrder {
  bool open = false;
  bool text = false;
  bool take(FrameKind opcode, bool final) {
    const auto code = static_cast<std::uint8_t>(opcode);
    if (code >= 0x8) return final && code <= 0xA;
    if (code == 0x0) {
      if (!open) return false;
    } else if (code == 0x1 || code == 0x2) {
      if (open) return false;
      text = code == 0x1;
    } else {
      return false;
    }
    open = !final;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::minstd_rand random(data[0]);
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  printagent::Utf8Validator validator;
  std::size_t at = 0;
  while (at < input.size()) {
    const std::size_t piece = std::min<std::size_t>(input.size() - at, 1 + random() % 40);
    at += piece;
    const bool expected = referenceValid(input.substr(0, at), true);
    if (validator.feed(input.data() + at - piece, piece) != expected) std::abort();
    if (!expected) break;
  }
  if (at == input.size() && validator.complete() != referenceValid(input, false)) {
    std::abort();
  }
  if (printagent::Utf8Validator::isValid(input) != referenceValid(input, false)) std::abort();

  printagent::FrameSequencer sequencer;
  ReferenceOrder reference;
  for (std::size_t i = 0; i < input.size() && i < 4096; ++i) {
    const auto byte = static_cast<std::uint8_t>(input[i]);
    const auto opcode = static_cast<FrameKind>(byte & 0x0F);
    const bool final = (byte & 0x80) != 0;
    ReferenceOrder next = reference;
    const bool valid = next.take(opcode, final);
    if (sequencer.accept(opcode, final) != valid) std::abort();
    if (valid) reference = next;
    if (sequencer.messageOpen() != reference.open) std::abort();
    if (sequencer.textMessage() != reference.text) std::abort();
  }
  return 0;
}
