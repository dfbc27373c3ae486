// SPDX-License-Identifier: Apache-2.0
// Strict Base64: never accepts a text outside the rules, and what it accepts has the length
// the padding says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bytes = printagent::decodeStrictBase64(text);
  if (!bytes) return 0;
  if (text.size() % 4 != 0) std::abort();
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  if (bytes->size() != text.size() / 4 * 3 - padding) std::abort();
  return 0;
}
