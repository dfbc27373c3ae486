// SPDX-License-Identifier: Apache-2.0
#include "printing/jobs/JobOptions.h"

namespace printagent {
namespace {

// Turns a page selection such as "1-3,5" into ranges and back into text. parsePageRanges splits at
// commas and leaves the numbers to parsePage.
constexpr int kMaxPage = 1000000;

std::string_view trimSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A page number of digits only, 1..kMaxPage.
std::optional<int> parsePage(std::string_view text) {
  // Seven digits suffice for kMaxPage and keep the sum at 9999999 or less, well inside an int.
  if (text.empty() || text.size() > 7) return std::nullopt;
  int page = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    page = page * 10 + (c - '0');
  }
  if (page < 1 || page > kMaxPage) return std::nullopt;
  return page;
}

}  // namespace

std::optional<std::vector<PageRange>> parsePageRanges(std::string_view text) {
  std::vector<PageRange> ranges;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view item = trimSpaces(text.substr(0, comma));
    const std::size_t dash = item.find('-');
    // Spaces beside the dash are not trimmed, so "1 - 3" is refused. An empty item, as after the
    // comma in "1,", fails here too.
    const auto first = parsePage(item.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : parsePage(item.substr(dash + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    // Comparing with the last range is enough as the list ascends: "1-3,3" is refused, "1-3,4"
    // passes.
    if (!ranges.empty() && *first <= ranges.back().last) return std::nullopt;
    ranges.push_back({*first, *last});
    if (comma == std::string_view::npos) return ranges;
    text.remove_prefix(comma + 1);
  }
}

std::string pageRangesText(const std::vector<PageRange>& ranges) {
  std::string text;
  for (const PageRange& range : ranges) {
    if (!text.empty()) text += ',';
    text += std::to_string(range.first) + "-" + std::to_string(range.last);
  }
  return text;
}

}  // namespace printagent
