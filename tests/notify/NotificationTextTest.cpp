// SPDX-License-Identifier: Apache-2.0
#include "notify/NotificationText.h"

#include <gtest/gtest.h>

#include <string>

namespace printagent {
namespace {

// Checks the two transformations that notification text goes through: shortening to a limit
// counted in characters rather than bytes, and escaping for servers that read markup. Long inputs
// and their expected results are both built by repeating a piece, so the place of the cut can be
// read off the counts.
std::string repeated(const std::string& piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

TEST(NotificationTextTest, LongTextsAreCutBetweenCharactersWithAnEllipsis) {
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string e = "\xC3\xA9";              // 2 bytes
  const std::string euro = "\xE2\x82\xAC";       // 3 bytes
  const std::string emoji = "\xF0\x9F\x96\xA8";  // 4 bytes
  struct Case {
    const char* what;
    std::string text;
    std::string shown;
  };
  // The limit of 200 includes the ellipsis, so a longer text keeps 199 characters. The mixed case
  // has 1 + 2 * 150 = 301 and keeps 1 + 2 * 99 = 199. Combining marks and invalid bytes count one
  // each, while a sequence cut short counts as one: 199 + 1 still fits.
  const Case cases[] = {
      {"empty", "", ""},
      {"short", "https://shop.example/r/7.pdf", "https://shop.example/r/7.pdf"},
      {"exactly 200", repeated("a", 200), repeated("a", 200)},
      {"201", repeated("a", 201), repeated("a", 199) + ellipsis},
      {"80 KB", repeated("a", 80 * 1024), repeated("a", 199) + ellipsis},
      {"200 two-byte", repeated(e, 200), repeated(e, 200)},
      {"201 two-byte", repeated(e, 201), repeated(e, 199) + ellipsis},
      {"mixed widths", "x" + repeated(euro + emoji, 150),
       "x" + repeated(euro + emoji, 99) + ellipsis},
      {"combining marks", repeated("\xCC\x81\xCC\x96", 1000),
       repeated("\xCC\x81\xCC\x96", 99) + "\xCC\x81" + ellipsis},
      {"invalid bytes", repeated("\xFF", 300), repeated("\xFF", 199) + ellipsis},
      {"stray continuation bytes", repeated("\x80", 300), repeated("\x80", 199) + ellipsis},
      {"cut lead byte at the end", repeated("a", 199) + "\xE2\x82",
       repeated("a", 199) + "\xE2\x82"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortenedForNotification(c.text), c.shown) << c.what;
  }
  // With a limit of 3, two characters and the ellipsis remain.
  EXPECT_EQ(shortenedForNotification("abcdef", 3), "ab" + ellipsis);
}

TEST(NotificationTextTest, MarkupCharactersAreEscaped) {
  EXPECT_EQ(escapedBodyMarkup("Unable to print <a href=\"x\">R&D</a> with Office"),
            "Unable to print &lt;a href=\"x\"&gt;R&amp;D&lt;/a&gt; with Office");
  // Text that already looks like an entity is escaped again, so the reader sees exactly what was
  // posted.
  EXPECT_EQ(escapedBodyMarkup("&amp;"), "&amp;amp;");
  EXPECT_EQ(escapedBodyMarkup("plain caf\xC3\xA9"), "plain caf\xC3\xA9");
}

}  // namespace
}  // namespace printagent
