// SPDX-License-Identifier: Apache-2.0
#include "server/websocket/Utf8Validator.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace printagent {
namespace {

struct Case {
  const char* name;
  std::string bytes;
  // The first byte at which no valid text can go on; nothing when there is none.
  std::optional<std::size_t> failsAt;
  // For a text that never fails: whether it ends on a whole code point.
  bool complete = true;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"empty", "", {}},
      {"ASCII with its extremes", std::string("\x00 Hello \x7F", 9), {}},
      {"smallest and largest 2-byte forms", "\xC2\x80\xDF\xBF", {}},
      {"smallest 3-byte form, U+0800", "\xE0\xA0\x80", {}},
      {"last before the surrogates, U+D7FF", "\xED\x9F\xBF", {}},
      {"first after the surrogates, U+E000", "\xEE\x80\x80", {}},
      {"U+FFFF", "\xEF\xBF\xBF", {}},
      {"smallest 4-byte form, U+10000", "\xF0\x90\x80\x80", {}},
      {"largest code point, U+10FFFF", "\xF4\x8F\xBF\xBF", {}},
      {"Greek word", "\xCE\xBA\xE1\xBD\xB9\xCF\x83\xCE\xBC\xCE\xB5", {}},
      {"mixed widths", "Hello-\xC2\xB5@\xC3\x9F\xC3\xB6-\xE2\x82\xAC-\xF0\x9D\x84\x9E!", {}},
      {"surrogate U+D800", "\xED\xA0\x80", 1},
      {"surrogate U+DFFF", "\xED\xBF\xBF", 1},
      {"surrogate after text", "ab\xED\xB0\x80", 3},
      {"overlong '/' in 2 bytes", "\xC0\xAF", 0},
      {"overlong U+007F in 2 bytes", "\xC1\xBF", 0},
      {"overlong '/' in 3 bytes", "\xE0\x80\xAF", 1},
      {"overlong U+07FF in 3 bytes", "\xE0\x9F\xBF", 1},
      {"overlong '/' in 4 bytes", "\xF0\x80\x80\xAF", 1},
      {"overlong U+FFFF in 4 bytes", "\xF0\x8F\xBF\xBF", 1},
      {"U+110000", "\xF4\x90\x80\x80", 1},
      {"lead byte F5", "\xF5\x80\x80\x80", 0},
      {"lead byte F8", "\xF8\x88\x80\x80\x80", 0},
      {"byte FE", "a\xFE", 1},
      {"byte FF", "\xFF", 0},
      {"stray continuation byte", "\x80", 0},
      {"stray continuation after a whole code point", "\xC3\xA9\xBF", 2},
      {"2-byte form cut by ASCII", "\xC3(", 1},
      {"3-byte form cut by ASCII", "\xE2\x82(", 2},
      {"4-byte form cut by a new lead byte", "\xF0\x9F\x98\xC3\xA9", 3},
      {"ends after a 2-byte lead", "abc\xC3", {}, false},
      {"ends inside a 3-byte form", "\xE2\x82", {}, false},
      {"ends inside a 4-byte form", "\xF0\x9F\x98", {}, false},
  };
  return table;
}

// Each case fed whole, in two pieces cut at every position, and byte by byte: the verdict is
// the same, and byte by byte it comes at the first bad byte.
TEST(Utf8ValidatorTest, JudgesTextsFedWholeOrCutAnywhere) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const bool valid = !c.failsAt && c.complete;
    EXPECT_EQ(Utf8Validator::isValid(c.bytes), valid);

    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      Utf8Validator validator;
      const bool first = validator.feed(c.bytes.data(), cut);
      const bool second = validator.feed(c.bytes.data() + cut, c.bytes.size() - cut);
      EXPECT_EQ(first, !c.failsAt || *c.failsAt >= cut);
      EXPECT_EQ(second, !c.failsAt);
      EXPECT_EQ(validator.failed(), c.failsAt.has_value());
      EXPECT_EQ(validator.complete(), valid);
    }

    Utf8Validator validator;
    std::optional<std::size_t> failedAt;
    for (std::size_t i = 0; i < c.bytes.size() && !failedAt; ++i) {
      if (!validator.feed(&c.bytes[i], 1)) failedAt = i;
    }
    EXPECT_EQ(failedAt, c.failsAt);
    // Once failed, nothing makes the text valid again.
    if (c.failsAt) {
      EXPECT_FALSE(validator.feed("abc"));
    }
  }
}

// Long texts go through the ASCII fast path: a multi-byte character or a bad byte at every
// place around the 32-byte blocks is found, and reset() starts a new text.
TEST(Utf8ValidatorTest, FindsEveryByteAroundTheAsciiBlocks) {
  const std::vector<std::string> characters = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E"};
  Utf8Validator validator;
  for (std::size_t at = 0; at <= 80; ++at) {
    SCOPED_TRACE("at " + std::to_string(at));
    for (const std::string& character : characters) {
      const std::string good = std::string(at, 'a') + character + std::string(90, 'b');
      validator.reset();
      EXPECT_TRUE(validator.feed(good));
      EXPECT_TRUE(validator.complete());

      // The character's last byte missing, and each of its bytes made bad.
      std::string cut = good;
      cut.erase(at + character.size() - 1, 1);
      EXPECT_FALSE(Utf8Validator::isValid(cut));
      for (std::size_t i = 0; i < character.size(); ++i) {
        std::string bad = good;
        bad[at + i] = i == 0 ? '\x80' : 'x';
        EXPECT_FALSE(Utf8Validator::isValid(bad)) << "byte " << i;
      }
    }
    std::string bad = std::string(200, 'a');
    bad[at] = '\xFF';
    EXPECT_FALSE(Utf8Validator::isValid(bad));
    // A code point cut at the end of a long ASCII piece.
    validator.reset();
    EXPECT_TRUE(validator.feed(std::string(at, 'a') + "\xF0\x9D"));
    EXPECT_FALSE(validator.complete());
    EXPECT_TRUE(validator.feed("\x84\x9E" + std::string(at, 'z')));
    EXPECT_TRUE(validator.complete());
  }
}

}  // namespace
}  // namespace printagent
