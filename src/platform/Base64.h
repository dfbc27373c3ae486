// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace printagent {

/// RFC 4648 standard-alphabet Base64 with "=" padding and no line breaks: the form the agent
/// accepts as a job's fileContent.
std::string encodeBase64(std::string_view bytes);

/// The bytes of RFC 4648 standard-alphabet Base64 with "=" padding to a multiple of four, or
/// nothing when any character is outside the alphabet (whitespace, line breaks, data-URL
/// prefix), the length is not a multiple of four, or padding is misplaced. Empty text gives
/// empty bytes. Unused bits in the last character before padding are ignored.
std::optional<std::string> decodeStrictBase64(std::string_view text);

}  // namespace printagent
