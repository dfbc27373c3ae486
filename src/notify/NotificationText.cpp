// SPDX-License-Identifier: Apache-2.0
#include "notify/NotificationText.h"

namespace printagent {

namespace {

// The length of the character starting at `i`: a UTF-8 lead byte and the continuation bytes
// it announces; anything else is one byte.
std::size_t characterLength(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t expected = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    expected = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    expected = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    expected = 4;
  }
  std::size_t length = 1;
  while (length < expected && i + length < text.size() &&
         (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) {
    ++length;
  }
  return length;
}

}  // namespace

std::string shortenedForNotification(std::string_view text, std::size_t maxCharacters) {
  if (maxCharacters == 0) return std::string();
  std::size_t characters = 0;
  std::size_t cut = text.size();  // where the last kept character ends when shortened
  for (std::size_t i = 0; i < text.size(); i += characterLength(text, i)) {
    if (characters == maxCharacters - 1) cut = i;
    if (characters == maxCharacters) return std::string(text.substr(0, cut)) + "\xE2\x80\xA6";
    ++characters;
  }
  return std::string(text);
}

std::string escapedBodyMarkup(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace printagent
