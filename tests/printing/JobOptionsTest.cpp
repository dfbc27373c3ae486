// SPDX-License-Identifier: Apache-2.0
#include "printing/jobs/JobOptions.h"

#include <gtest/gtest.h>

namespace printagent {
namespace {

// Checks the text form of page ranges against parsePageRanges and pageRangesText. Pages run from 1
// to 1000000; blanks may surround an item but not its dash, and leading zeros are accepted. Ranges
// have to ascend without sharing a page, so "1-3,3-4" is refused, and one bad item refuses the
// whole text.
TEST(JobOptionsTest, ParsesPageRanges) {
  using Ranges = std::vector<PageRange>;
  const struct {
    const char* text;
    std::optional<Ranges> ranges;
  } cases[] = {
      {"1-3,5", Ranges{{1, 3}, {5, 5}}},
      {"7", Ranges{{7, 7}}},
      {" 2-2 ,  4-9,11 ", Ranges{{2, 2}, {4, 9}, {11, 11}}},
      {"1000000", Ranges{{1000000, 1000000}}},
      {"007-010", Ranges{{7, 10}}},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"1,", std::nullopt},
      {",1", std::nullopt},
      {"1,,2", std::nullopt},
      {"0", std::nullopt},
      {"0-2", std::nullopt},
      {"1000001", std::nullopt},
      {"99999999999", std::nullopt},
      {"3-1", std::nullopt},
      {"5,3", std::nullopt},
      {"1-3,3-4", std::nullopt},
      {"1-", std::nullopt},
      {"-2", std::nullopt},
      {"1-2-3", std::nullopt},
      {"1 - 3", std::nullopt},
      {"+1", std::nullopt},
      {"1;2", std::nullopt},
      {"a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parsePageRanges(c.text), c.ranges) << '"' << c.text << '"';
}

// A single page is written as "5-5", not "5"; the parser takes both, which is what makes the round
// trip work.
TEST(JobOptionsTest, PageRangesTextReadsBack) {
  const std::vector<PageRange> ranges{{1, 3}, {5, 5}, {8, 1000000}};
  EXPECT_EQ(pageRangesText(ranges), "1-3,5-5,8-1000000");
  EXPECT_EQ(parsePageRanges(pageRangesText(ranges)), ranges);
}

}  // namespace
}  // namespace printagent
