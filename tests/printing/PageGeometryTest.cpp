// SPDX-License-Identifier: Apache-2.0
#include "printing/pdf/PageGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "PdfTestFiles.h"
#include "printing/pdf/PDFDocument.h"
#include "printing/pdf/PdfLayout.h"

namespace printagent {
namespace {

// Holds PageGeometry's calculations against the PDFs that PdfLayout produces from the same
// numbers. Each case goes both ways: through layOut and back out of the file with readPlacedPages,
// and through sheetSize, printableArea and fit, in that order because each needs the result before
// it. When there is no room to print, both ways have to give an empty result.
constexpr double mm(double millimetres) {
  return millimetres * 72 / 25.4;
}

// The printer dialog's preview draws what PageGeometry says; the printed sheet must agree: the
// laid-out PDF's media box is the sheet, and its one form lands on PageGeometry's placement.
TEST(PageGeometryTest, LayoutOutputIsWhatTheGeometrySays) {
  const auto portrait = PaperOrientation::portrait;
  const auto landscape = PaperOrientation::landscape;
  const struct {
    const char* name;
    PointSize paper;
    PaperOrientation orientation;
    double top, right, bottom, left;
    test::TestPage page;
    // Differs from the page's own size when a crop box or rotation applies: a crop box from (100,
    // 100) to (400, 300) is 300 x 200, and a quarter turn makes it 200 x 300.
    PointSize shown;  // the page as a viewer shows it
  } cases[] = {
      {"A4 page shrunk onto a label",
       {mm(80), mm(200)},
       portrait,
       0,
       0,
       0,
       0,
       {595, 842},
       {595, 842}},
      {"small page enlarged onto A4",
       {mm(210), mm(297)},
       portrait,
       20,
       20,
       20,
       20,
       {100, 50},
       {100, 50}},
      {"landscape label, uneven margins",
       {mm(80), mm(200)},
       landscape,
       mm(5),
       0,
       mm(7),
       0,
       {595, 842},
       {595, 842}},
      {"landscape page on landscape sheet",
       {mm(80), mm(200)},
       landscape,
       3,
       4,
       5,
       6,
       {842, 595},
       {842, 595}},
      {"orientation 7 counts as portrait",
       {mm(100), mm(150)},
       static_cast<PaperOrientation>(7),
       0,
       10,
       0,
       10,
       {612, 792},
       {612, 792}},
      {"rotated page with a crop box",
       {mm(210), mm(297)},
       landscape,
       36,
       18,
       36,
       18,
       {612, 792, 90, test::Box{100, 100, 400, 300}},
       {200, 300}},
      {"page exactly the printable area",
       {300, 400},
       portrait,
       10,
       20,
       30,
       40,
       {240, 360},
       {240, 360}},
      {"one point left across", {100, 100}, portrait, 0, 49.5, 0, 49.5, {595, 842}, {595, 842}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto document = PDFDocument::open(test::makePdf({c.page}));
    ASSERT_TRUE(document);
    // Margins go in as top, right, bottom, left. For the 300 x 400 sheet with 10, 20, 30 and 40
    // the area is 300 - 20 - 40 = 240 by 400 - 10 - 30 = 360, just the page, so the scale is 1.
    const PdfLayout::Sheet sheet{c.paper, c.orientation, c.top, c.right, c.bottom, c.left};
    const auto pdf = PdfLayout::layOut(*document, sheet);
    ASSERT_TRUE(pdf);
    const auto pages = test::readPlacedPages(*pdf);
    ASSERT_EQ(pages.size(), 1u);

    const PointSize size = PageGeometry::sheetSize(c.paper, c.orientation);
    EXPECT_EQ(PdfLayout::sheetSize(sheet), size);
    // PDF reals carry six decimals, the placement matrix five.
    EXPECT_NEAR(pages[0].mediaBox.urx, size.width, 1e-5);
    EXPECT_NEAR(pages[0].mediaBox.ury, size.height, 1e-5);
    // The margins apply to the sheet after it was turned, so size must come from sheetSize and not
    // straight from the paper.
    const auto area = PageGeometry::printableArea(size, c.top, c.right, c.bottom, c.left);
    ASSERT_TRUE(area);
    // fit takes the visible size; giving it the media box of the rotated or cropped page would
    // yield another scale than the layout uses.
    const auto placement = PageGeometry::fit(c.shown, *area);
    ASSERT_TRUE(placement);
    const test::Box placed = pages[0].placed;
    // Both rectangles have their origin at the bottom left, as in PDF, so they compare without
    // flipping y.
    EXPECT_NEAR(placed.llx, placement->rect.x, 0.01);
    EXPECT_NEAR(placed.lly, placement->rect.y, 0.01);
    EXPECT_NEAR(placed.urx - placed.llx, placement->rect.width, 0.01);
    EXPECT_NEAR(placed.ury - placed.lly, placement->rect.height, 0.01);
    // From here on the numbers come straight from memory, not from text in a file, so rounding
    // error is all that has to be allowed for.
    EXPECT_NEAR(placement->rect.width, c.shown.width * placement->scale, 1e-9);
    // Fitted: touches the area on one axis, inside it on the other, centred on both.
    EXPECT_TRUE(std::abs(placement->rect.width - area->width) < 1e-9 ||
                std::abs(placement->rect.height - area->height) < 1e-9);
    // The gap on the left equals the gap on the right, which is what centred means; the next check
    // does the same for bottom and top.
    EXPECT_NEAR(placement->rect.x - area->x,
                area->x + area->width - placement->rect.x - placement->rect.width, 1e-9);
    EXPECT_NEAR(placement->rect.y - area->y,
                area->y + area->height - placement->rect.y - placement->rect.height, 1e-9);
  }
}

TEST(PageGeometryTest, NoPrintableAreaMeansNoLayout) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  auto document = PDFDocument::open(test::makePdf({test::TestPage{}}));
  ASSERT_TRUE(document);
  // The first three have margins that use up one side exactly, such as 50 + 50 of 100, so an area
  // of zero is refused as well as a negative one. The rest have a paper size or margin that is
  // zero, negative or not finite. Every comparison with NaN is false, so a test for "not above
  // zero" must be phrased to catch it.
  const PdfLayout::Sheet sheets[] = {
      {{100, 100}, PaperOrientation::portrait, 50, 0, 50, 0},
      {{100, 100}, PaperOrientation::portrait, 0, 60, 0, 40},
      {{200, 100}, PaperOrientation::landscape, 0, 0, 0, 100},  // 100 wide once turned
      {{0, 0}, PaperOrientation::portrait},
      {{-100, 100}, PaperOrientation::portrait},
      {{nan, 100}, PaperOrientation::portrait},
      {{inf, 100}, PaperOrientation::portrait},
      {{100, 100}, PaperOrientation::portrait, nan, 0, 0, 0},
  };
  for (const auto& sheet : sheets) {
    const PointSize size = PageGeometry::sheetSize(sheet.paperSize, sheet.orientation);
    EXPECT_FALSE(
        PageGeometry::printableArea(size, sheet.top, sheet.right, sheet.bottom, sheet.left));
    // The document itself is good and opens, so the empty result is due to the sheet.
    EXPECT_FALSE(PdfLayout::layOut(*document, sheet));
  }
  // A page without width has no scale that would fit it, and neither has an area without width.
  EXPECT_FALSE(PageGeometry::fit({0, 842}, {0, 0, 100, 100}));
  EXPECT_FALSE(PageGeometry::fit({595, 842}, {0, 0, 0, 100}));
  // 100 / 1e-320 is about 1e322, beyond the largest double of about 1.8e308, so the scale
  // overflows to infinity although both sizes are above zero.
  EXPECT_FALSE(PageGeometry::fit({1e-320, 1e-320}, {0, 0, 100, 100}));  // scale not finite
}

}  // namespace
}  // namespace printagent
