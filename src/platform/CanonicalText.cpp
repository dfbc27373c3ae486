// SPDX-License-Identifier: Apache-2.0
#include "platform/CanonicalText.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace printagent {

std::string canonicalText(std::string_view text) {
  // Pure ASCII is already in NFC; skip the library for the common case.
  bool ascii = true;
  for (unsigned char c : text) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return std::string(text);

  utf8proc_uint8_t* output = nullptr;
  const auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
  const utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &output, options);
  if (length < 0) return std::string(text);
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(output, &std::free);
  return std::string(reinterpret_cast<const char*>(output), static_cast<std::size_t>(length));
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  return a == b || canonicalText(a) == canonicalText(b);
}

}  // namespace printagent
