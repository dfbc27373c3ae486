// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace printagent {

/// The longest text shown for one piece of a notification that comes from outside, such as a
/// job's url, in characters.
inline constexpr std::size_t kNotificationPieceCharacters = 200;

/// The text as shown in a notification: unchanged when it has at most `maxCharacters`
/// characters, else its first `maxCharacters` - 1 characters and "…". Cut between UTF-8
/// characters (code points), never inside one; bytes that are not UTF-8 count one each.
std::string shortenedForNotification(std::string_view text,
                                     std::size_t maxCharacters = kNotificationPieceCharacters);

/// The text with "&", "<" and ">" escaped, for a notification server that reads bodies as
/// markup.
std::string escapedBodyMarkup(std::string_view text);

}  // namespace printagent
