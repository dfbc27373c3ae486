// SPDX-License-Identifier: Apache-2.0
#pragma once

// Small PDF files written byte by byte, for documents qpdf itself would not write: hostile page
// trees and streams that inflate far beyond their size.

#include <cstdint>
#include <string>
#include <vector>

namespace printagent::test {

/// A PDF of the given object bodies, numbered from 1, with object 1 as the catalog, and a
/// correct cross-reference table.
std::string rawPdf(const std::vector<std::string>& objects);

/// A PDF whose page tree names one page `repeats` times (600 KB for 100,000).
std::string pageTreeBombPdf(int repeats);

/// A one-page PDF drawing a grey image 16384 samples wide whose data, filtered
/// [/FlateDecode /FlateDecode], is a few kilobytes and inflates to `inflatedBytes` (rounded down
/// to whole rows). Made once per size and process.
const std::string& flateBombPdf(std::uint64_t inflatedBytes = std::uint64_t{1} << 30);

}  // namespace printagent::test
