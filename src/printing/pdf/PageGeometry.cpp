// SPDX-License-Identifier: Apache-2.0
#include "printing/pdf/PageGeometry.h"

#include <algorithm>
#include <cmath>

namespace printagent {

PointSize PageGeometry::sheetSize(PointSize paper, PaperOrientation orientation) {
  // A 595 x 842 paper comes out as an 842 x 595 sheet.
  if (orientation == PaperOrientation::landscape) return {paper.height, paper.width};
  return paper;
}

std::optional<PageRect> PageGeometry::printableArea(PointSize sheet, double top, double right,
                                                    double bottom, double left) {
  // The origin is the lower-left corner, so left and bottom also set the position, while top and
  // right only shrink the size: 36 on each side of a 612 x 792 sheet gives {36, 36, 540, 720}.
  const PageRect area{left, bottom, sheet.width - left - right, sheet.height - bottom - top};
  // Written so that NaN fails too.
  if (!(area.width > 0) || !(area.height > 0) || !std::isfinite(area.x) || !std::isfinite(area.y) ||
      !std::isfinite(area.width) || !std::isfinite(area.height)) {
    return std::nullopt;
  }
  return area;
}

std::optional<PagePlacement> PageGeometry::fit(PointSize page, const PageRect& area) {
  if (!(page.width > 0) || !(page.height > 0) || !(area.width > 0) || !(area.height > 0)) {
    return std::nullopt;
  }
  // The smaller ratio keeps both sides inside: a 200 x 100 page in a 100 x 100 area has ratios 0.5
  // and 1, so it becomes 100 x 50.
  const double scale = std::min(area.width / page.width, area.height / page.height);
  const double width = page.width * scale;
  const double height = page.height * scale;
  // Half the slack goes on each side; in that example y moves up by 25.
  PagePlacement placement{
      {area.x + (area.width - width) / 2, area.y + (area.height - height) / 2, width, height},
      scale};
  const PageRect& r = placement.rect;
  // Positive input can still fail here: an infinite page width gives scale 0, and a tiny page can
  // overflow the ratios to infinity.
  if (!std::isfinite(scale) || !(scale > 0) || !std::isfinite(r.x) || !std::isfinite(r.y) ||
      !std::isfinite(r.width) || !std::isfinite(r.height)) {
    return std::nullopt;
  }
  return placement;
}

}  // namespace printagent
