// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>

#include "platform/Paper.h"
#include "printing/PrintInfoProtocol.h"

namespace printagent {

/// A rectangle in points on a sheet, measured from the sheet's lower-left corner with y up (as
/// PDF user space is).
struct PageRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const PageRect&, const PageRect&) = default;
};

/// Where a page lands on a sheet: its box there, and the factor its lengths are multiplied by
/// (the same across and down, so the aspect is kept).
struct PagePlacement {
  PageRect rect;
  double scale = 1;
};

/// The geometry of a printed sheet, shared by the layout that prints and the printer dialog's
/// preview so that both put a page in the same place. Pure functions; any thread.
class PageGeometry {
 public:
  /// The sheet as it comes out: the paper size as given, width and height swapped for
  /// landscape (orientation 1; any other value counts as portrait).
  static PointSize sheetSize(PointSize paper, PaperOrientation orientation);

  /// The area inside the margins of a sheet of `sheet` size; margins are measured on the sheet
  /// as oriented. Nothing when they leave no area, or a length is not a number.
  static std::optional<PageRect> printableArea(PointSize sheet, double top, double right,
                                               double bottom, double left);

  /// A page of `page` size scaled up or down to fit `area` with its aspect kept, centred in it,
  /// never rotated. Nothing when the page or the area has no size, or the result would not be
  /// finite.
  static std::optional<PagePlacement> fit(PointSize page, const PageRect& area);
};

}  // namespace printagent
