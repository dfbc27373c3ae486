// SPDX-License-Identifier: Apache-2.0
#include "platform/CanonicalText.h"

#include <utf8proc.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace printagent {
namespace {

// The library's own NFC (the same options), unchanged text when it refuses the input.
std::string libraryNfc(const std::string& text) {
  utf8proc_uint8_t* output = nullptr;
  const utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &output,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (length < 0) return text;
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(output, &std::free);
  return std::string(reinterpret_cast<const char*>(output), static_cast<std::size_t>(length));
}

std::string utf8(char32_t codePoint) {
  utf8proc_uint8_t bytes[4];
  const auto length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(codePoint), bytes);
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

std::string utf8(std::initializer_list<char32_t> codePoints) {
  std::string text;
  for (const char32_t c : codePoints) text += utf8(c);
  return text;
}

std::string hex(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

TEST(CanonicalTextTest, MatchesTheLibrarysNfcOnTrickyTexts) {
  std::vector<std::string> texts = {
      "",
      "Receipt",
      utf8({'c', 'a', 'f', 'e', 0x301}),
      utf8({'a', 0x301, 0x316, 0x301, 0x316}),  // marks of two classes, out of order
      utf8({'a', 0x316, 0x301}),
      utf8({'a', 0x301, 0x301}),  // the second mark is blocked
      utf8({'a', 0x302, 0x323}),  // reordered, then composed to U+1EAD
      utf8({'a', 0x323, 0x302}),
      utf8({0x3B1, 0x345, 0x313, 0x300}),  // ypogegrammeni (240) after others
      utf8({0x1F82}),                      // decomposes into four
      utf8({0x1100, 0x1161, 0x11A8}),      // Hangul L V T
      utf8({0xAC00, 0x11A8}),              // LV + T
      utf8({0xAC01, 0x11A8}),              // LVT + T: no composition
      utf8({0x1100, 0x0301, 0x1161}),      // a mark between L and V
      utf8({0xD7A3}),                      // last syllable
      utf8({0x0958}),                      // composition exclusion
      utf8({0x0915, 0x093C}),
      utf8({0x212B, 0x2126}),    // singletons
      utf8({0x0344}),            // a mark that decomposes into two
      utf8({0x0B47, 0x0B3E}),    // two starters that compose
      utf8({0x1D15E, 0x1D160}),  // excluded musical symbols
      utf8({'e', 0x0334, 0x0327, 0x0301, 0x035C, 0x035D, 0x093C, 0x094D, 0x0345}),
      utf8({0x0301, 'a'}),                               // a mark with no starter before it
      utf8({0x0378, 0x0301, 0xE000, 0xFFFE, 0x10FFFF}),  // unassigned, private, noncharacters
      utf8({0xFB01}),                                    // compatibility only: unchanged
      std::string("\0\xC3\xA9", 3),
      "\xFF",
      "e\xCC\x81\xFF",
      "\xC3",              // cut short
      "\xC0\xAF",          // overlong
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xCC\x81\x80",      // a stray continuation byte
  };
  // Long runs, to reach the counting sort: many classes, and equal classes keeping their order.
  std::string run = "a";
  for (int i = 0; i < 40; ++i) {
    for (const char32_t mark : {0x0301, 0x0316, 0x0300, 0x0317, 0x0345, 0x0334, 0x0327, 0x035C})
      run += utf8(mark);
  }
  texts.push_back(run);
  texts.push_back(run.substr(1));
  for (const auto& text : texts) {
    EXPECT_EQ(canonicalText(text), libraryNfc(text)) << hex(text);
  }
}

TEST(CanonicalTextTest, MatchesTheLibrarysNfcOnRandomTexts) {
  // Pieces a text is made of: letters, precomposed and decomposing starters, marks of many
  // classes, Hangul jamo and syllables, exclusions and bytes that are not UTF-8.
  const std::vector<std::string> pieces = {
      "a",          "e",          "A",          "o",           "u",          " ",
      utf8(0xE9),   utf8(0xC5),   utf8(0x1EAD), utf8(0x1F82),  utf8(0x3B1),  utf8(0x212B),
      utf8(0x0301), utf8(0x0300), utf8(0x0302), utf8(0x0308),  utf8(0x0316), utf8(0x0317),
      utf8(0x0323), utf8(0x0327), utf8(0x0334), utf8(0x0345),  utf8(0x035C), utf8(0x035D),
      utf8(0x0344), utf8(0x093C), utf8(0x094D), utf8(0x05B0),  utf8(0x0E48), utf8(0x1100),
      utf8(0x1161), utf8(0x11A8), utf8(0xAC00), utf8(0xAC01),  utf8(0xD7A3), utf8(0x0958),
      utf8(0x0915), utf8(0x0B47), utf8(0x0B3E), utf8(0x1D15E), "\xFF",       "\xC3",
      "\x80",
  };
  std::mt19937 random(20240611);
  for (int round = 0; round < 20000; ++round) {
    const std::size_t length = random() % 48;
    // Most texts valid; invalid pieces only in every fourth.
    const std::size_t choices = round % 4 == 0 ? pieces.size() : pieces.size() - 3;
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += pieces[random() % choices];
    ASSERT_EQ(canonicalText(text), libraryNfc(text)) << hex(text);
  }
}

TEST(CanonicalTextTest, LongRunsOfMarksAreOrderedAndComposed) {
  // 'a' then 100,000 pairs U+0301 (class 230) U+0316 (class 220): the marks of class 220 go
  // first, and the first U+0301 then composes with 'a' (nothing of class 230 blocks it).
  std::string text = "a";
  for (int i = 0; i < 100000; ++i) text += utf8({0x0301, 0x0316});
  std::string expected = utf8(0xE1);
  for (int i = 0; i < 100000; ++i) expected += utf8(0x0316);
  for (int i = 1; i < 100000; ++i) expected += utf8(0x0301);
  EXPECT_TRUE(canonicalText(text) == expected);
  EXPECT_TRUE(canonicallyEqual(text, expected));
}

}  // namespace
}  // namespace printagent
