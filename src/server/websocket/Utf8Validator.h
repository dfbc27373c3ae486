// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace printagent {

/// Checks that a text arriving in pieces is UTF-8 (RFC 3629: no surrogates, no overlong forms,
/// nothing above U+10FFFF), one piece at a time, so that a text message can be refused at the
/// first byte that cannot belong to valid UTF-8 instead of at its end. A code point may be cut
/// anywhere between pieces. Runs of ASCII are skipped 32 bytes at a time; the rest goes
/// through a small state machine, one table look-up and shift per byte.
class Utf8Validator {
 public:
  /// Takes the next `size` bytes of the text. False once the text so far cannot be the start
  /// of valid UTF-8 (and for every later call until reset()).
  bool feed(const char* data, std::size_t size);
  bool feed(std::string_view text) { return feed(text.data(), text.size()); }

  /// Whether the text so far is valid and ends on a whole code point: a text that ends here
  /// is valid.
  bool complete() const { return state_ == kAccept; }
  /// Whether a byte was taken that no valid text can have there.
  bool failed() const { return state_ == kReject; }

  /// Starts a new text.
  void reset() { state_ = kAccept; }

  /// Whether `text` as a whole is valid UTF-8.
  static bool isValid(std::string_view text);

  // States of the machine, as their bit offsets in its table's rows.
  static constexpr std::uint8_t kAccept = 0;
  static constexpr std::uint8_t kReject = 6;

 private:
  std::uint8_t state_ = kAccept;
};

}  // namespace printagent
