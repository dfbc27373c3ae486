// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace printagent {

/// Pages first to last, 1-based, both included.
struct PageRange {
  int first = 1;
  int last = 1;
  friend bool operator==(const PageRange&, const PageRange&) = default;
};

/// What a page asks of one job besides its document.
struct JobOptions {
  int copies = 1;                     // 1..999
  std::string sides;                  // "" (the queue's default) or one-sided, two-sided-long-edge,
                                      // two-sided-short-edge
  std::vector<PageRange> pageRanges;  // empty: all pages; else ascending, non-overlapping
  bool kickDrawer = false;            // ESC/POS: open the cash drawer after the job
  bool images = false;                // the document may be an image (PNG, JPEG, GIF): /jobs only
  friend bool operator==(const JobOptions&, const JobOptions&) = default;
};

/// The ranges of a text such as "1-3,5" (spaces allowed around items); nothing when it is
/// empty or malformed, or a range is descending, overlaps or follows one before it, names page
/// 0 or a page above 1,000,000.
std::optional<std::vector<PageRange>> parsePageRanges(std::string_view text);

/// The ranges as IPP and CUPS write them: "1-3,5-5".
std::string pageRangesText(const std::vector<PageRange>& ranges);

}  // namespace printagent
