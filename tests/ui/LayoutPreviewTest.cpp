// SPDX-License-Identifier: Apache-2.0
#include "ui/LayoutPreview.h"

#include "ui/QtTestApplication.h"

#include <QImage>

#include <gtest/gtest.h>

#include <limits>
#include <tuple>

namespace printagent {
namespace {

using Sheet = LayoutPreview::SheetPreview;

TEST(LayoutPreviewTest, DrawsTheSampleOnTheSheetAndSurvivesAnySize) {
  LayoutPreview preview;
  preview.resize(400, 240);

  // A square sheet with even margins: across the middle of each panel, the margin band, the
  // white printable area, then the sample page, which is narrower than the area when upright.
  preview.setSheet(Sheet{{100, 100}, PaperOrientation::portrait, {10, 10, 10, 10}});
  const QImage image = preview.grab().toImage();
  const QColor band(0xd5, 0xda, 0xe2);
  // The sample page is drawn in blues; the sheet in white and greys.
  const auto onPage = [](QColor pixel) { return pixel.blue() - pixel.red() >= 24; };
  const int middle = 240 / 2;
  for (const auto& [from, to, white] : {std::tuple{0, 200, true}, std::tuple{200, 400, false}}) {
    int fill = 0, blank = 0, margin = 0;
    for (int x = from; x < to; ++x) {
      const QColor pixel = image.pixelColor(x, middle);
      fill += onPage(pixel);
      blank += pixel == Qt::white;
      margin += pixel == band;
    }
    EXPECT_GT(fill, 20);
    EXPECT_GT(margin, 2);
    EXPECT_EQ(blank > 2, white);  // the landscape page fills the square area's width
  }

  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double huge = std::numeric_limits<double>::max();
  const auto landscape = PaperOrientation::landscape;
  const Sheet extremes[] = {
      {{0, 0}, landscape, {}},
      {{-80, 200}, landscape, {}},
      {{nan, 200}, landscape, {}},
      {{inf, inf}, landscape, {}},
      {{huge, huge}, landscape, {}},
      {{1e-300, 1e-300}, landscape, {}},
      {{1e-9, 1e9}, landscape, {}},
      {{80, 200}, landscape, {100, 0, 100, 0}},
      {{80, 200}, landscape, {nan, 0, 0, 0}},
      {{80, 200}, landscape, {-1e300, -1e300, -1e300, -1e300}},
      {{80, 200}, static_cast<PaperOrientation>(-5), {huge, 0, 0, huge}},
  };
  for (const auto& sheet : extremes) {
    preview.setSheet(sheet);
    EXPECT_FALSE(preview.grab().isNull());
  }
  preview.setSheet(std::nullopt);
  preview.resize(0, 0);
  preview.grab();
  preview.resize(3, 3000);
  preview.setSheet(Sheet{{80, 200}, landscape, {}});
  EXPECT_FALSE(preview.grab().isNull());
}

}  // namespace
}  // namespace printagent
