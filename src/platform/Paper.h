// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

namespace printagent {

/// Paper size in millimetres.
struct PaperSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const PaperSize&, const PaperSize&) = default;
};

/// Paper margins in millimetres, in the order of the stored array.
struct PaperMargins {
  double top = 0;
  double right = 0;
  double bottom = 0;
  double left = 0;
  friend bool operator==(const PaperMargins&, const PaperMargins&) = default;
};

/// Paper orientation, stored and handed on as its integer value. Values read from the store
/// are taken without a range check, so any 64-bit integer may appear.
enum class PaperOrientation : std::int64_t { portrait = 0, landscape = 1 };

}  // namespace printagent
