// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>

namespace printagent {

/// A scalar token as the parser hands it, without the blanks up to the next token.
std::string_view trimmedToken(std::string_view token);

/// The text between the quotes of a string token, or nothing when the token is not one.
std::optional<std::string_view> stringContent(std::string_view token);

/// Unescapes the content of a JSON string into *out (or only checks it when out is null).
/// The parser has already checked UTF-8, unescaped control characters and the closing quote;
/// this checks the escapes and refuses lone surrogates. Writes straight into *out, so a large
/// string never needs a second buffer.
bool unescapeString(std::string_view content, std::string* out);

/// Walks a value completely, so that every part of a document is checked, not only the
/// members used; large strings are checked in place, never copied. Refuses nesting deeper
/// than 1000 levels below `depth`.
bool validateValue(simdjson::ondemand::value value, int depth);

/// Appends `text` (valid UTF-8) as the content of a JSON string: quotes, backslashes, "/" and
/// control characters escaped.
void appendJsonStringContent(std::string& out, std::string_view text);

}  // namespace printagent
