// SPDX-License-Identifier: Apache-2.0
#include "platform/Base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace printagent {
namespace {

// Reference encoder: RFC 4648 standard alphabet with padding.
std::string encode(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // Missing bytes of a short last group enter as zeros, which keeps the shifts below the same
      // for every group.
      v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // A group of n bytes gives n + 1 letters and padding for the rest. For "A", v is 0x410000:
      // the top two sextets are both 16, giving "QQ", and "==" follows.
      out += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return out;
}

TEST(Base64, DecodesValidAndRefusesInvalidText) {
  // 120 is a multiple of three, so the text has no padding and can be cut anywhere below.
  const std::string long64 = encode(std::string(120, 'x'));  // 160 characters
  // Many refused texts have a length divisible by four, so it is their content that must be
  // caught: 76 + 1 + 83 and 100 + 1 + 59 both make 160. Empty text is valid and gives empty bytes,
  // which differs from nullopt.
  const struct {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", std::string()},
      {"QQ==", "A"},
      {"QR==", "A"},  // unused bits are ignored
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"JVBERi0=", "%PDF-"},
      {"+/+/", "\xFB\xFF\xBF"},
      {"QQ", std::nullopt},
      {"QUI", std::nullopt},
      {"Q", std::nullopt},
      {"====", std::nullopt},
      {"Q===", std::nullopt},
      {"QQ=A", std::nullopt},
      {"Q=Q=", std::nullopt},
      {"QQ==QUJD", std::nullopt},
      {"QUJD ", std::nullopt},
      {" QUJ", std::nullopt},
      {"QU JD", std::nullopt},
      {"QUJD\n", std::nullopt},
      {"-_-_", std::nullopt},
      {"data:application/pdf;base64,JVBERi0=", std::nullopt},
      {long64.substr(0, 76) + "\r\n" + long64.substr(76, 76) + "\r\n" + long64.substr(152),
       std::nullopt},
      {long64.substr(0, 76) + "\n" + long64.substr(76, 83), std::nullopt},
      {long64.substr(0, 100) + "=" + long64.substr(101), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeStrictBase64(c.text), c.bytes) << c.text;
}

// The encoder against the reference one, and the decoder back, for every tail length.
TEST(Base64, EncodesAndRoundTripsRandomBytesOfEveryLength) {
  // The fixed seed repeats the same bytes on each run, so a failing length can be reproduced.
  std::mt19937 random(7);
  for (std::size_t length = 0; length <= 300; ++length) {
    std::string bytes(length, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    const std::string text = encodeBase64(bytes);
    EXPECT_EQ(text, encode(bytes)) << length;
    EXPECT_EQ(decodeStrictBase64(text), bytes) << length;
  }
}

// Any byte outside the alphabet, at any place of a long text (where the fast path runs),
// makes the whole decoding fail.
TEST(Base64, RefusesEveryByteOutsideTheAlphabetAnywhere) {
  const std::string valid = encode(std::string(150, '\x5A'));  // 200 characters
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int c = 0; c < 256; ++c) {
    // A std::string search does not match the terminating null, so c = 0 counts as outside the
    // alphabet.
    const bool inAlphabet = alphabet.find(static_cast<char>(c)) != std::string::npos;
    for (std::size_t at : {0u, 5u, 31u, 32u, 63u, 100u, 150u, 196u, 199u}) {
      std::string text = valid;
      text[at] = static_cast<char>(c);
      // Only the last place can hold a single "=". The final group "Wlpa" then becomes "Wlp=",
      // where p is 41, binary 101001; its low two bits are unused and ignored. At 196 the "="
      // would begin the group and is refused.
      const bool padding = c == '=' && at == 199;
      EXPECT_EQ(decodeStrictBase64(text).has_value(), inAlphabet || padding) << c << " at " << at;
    }
  }
}

}  // namespace
}  // namespace printagent
