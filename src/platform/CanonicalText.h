// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace printagent {

/// The NFC form of a UTF-8 text, so that texts which differ only in the Unicode
/// normalization of the same characters compare equal. Texts that are not valid UTF-8
/// are returned unchanged (they then compare byte for byte).
std::string canonicalText(std::string_view text);

/// True when both texts are the same sequence of characters under canonical equivalence
/// (exact and case-sensitive otherwise).
bool canonicallyEqual(std::string_view a, std::string_view b);

/// Cuts `text` to at most `limit` bytes, never inside a UTF-8 sequence.
void cutText(std::string& text, std::size_t limit);

}  // namespace printagent
