// SPDX-License-Identifier: Apache-2.0
#include "printing/PDFPrinter.h"

#include <gtest/gtest.h>

#include "FakePrinting.h"
#include "PdfTestFiles.h"
#include "printing/pdf/PDFDocument.h"
#include "printing/worker/PrintWorker.h"
#include "printing/worker/WorkerJob.h"

namespace printagent {
namespace {

using test::FakePrinting;
using test::useFakePrinting;

// Runs PDFPrinter against a fake printing system that holds the listed printers and records
// setting writes and submitted jobs. A test lists a name, creates the printer, sets its optional
// paper size, margins and orientation, and then looks at what printInfo writes or at what sheet
// passes to the worker's layout. The name must be listed before PDFPrinter::create is called,
// which is why listedPrinter does both in that order.
class PDFPrinterTest : public ::testing::Test {
 protected:
  FakePrinting& system_ = useFakePrinting();

  std::shared_ptr<PDFPrinter> listedPrinter(const std::string& name) {
    system_.listed.insert(name);
    return PDFPrinter::create(name);
  }
};

// A new printer carries no paper size and no margins of its own, which means the system's settings
// apply; orientation has no such unset state and starts as portrait.
TEST_F(PDFPrinterTest, CreationNeedsAPrinterTheSystemLists) {
  system_.listed.insert("Office");
  EXPECT_EQ(PDFPrinter::create("Nowhere"), nullptr);
  EXPECT_EQ(PDFPrinter::create(""), nullptr);

  auto printer = PDFPrinter::create("Office");
  ASSERT_NE(printer, nullptr);
  EXPECT_EQ(printer->printer()->name(), "Office");
  EXPECT_FALSE(printer->paperSize.has_value());
  EXPECT_FALSE(printer->margins.has_value());
  EXPECT_EQ(printer->orientation, PaperOrientation::portrait);
}

TEST_F(PDFPrinterTest, PrintInfoWritesOnlyTheCustomSettingsInPoints) {
  // The lists are compared in order, so these are the names in the sequence top, right, bottom,
  // left, the same sequence as the members of PaperMargins.
  const std::vector<std::string> marginWrites{"topMargin", "rightMargin", "bottomMargin",
                                              "leftMargin"};
  const struct {
    const char* name;
    std::optional<PaperSize> paperSize;
    std::optional<PaperMargins> margins;
    // The orientation set on the printer. It takes effect only together with a paper size; in the
    // cases without one the result stays portrait although landscape is stored.
    PaperOrientation stored;
    std::vector<std::string> writes;
    // Millimetres become points as mm * 72 / 25.4: 210 mm is 595.2756 and a 10 mm margin is
    // 28.3465. Where nothing was written, 612 x 792 and margins of 18 show through from the fake
    // system.
    PointSize paper;
    double top, right, bottom, left;
    PaperOrientation orientation;
  } cases[] = {
      {"paper only",
       PaperSize{210, 297},
       std::nullopt,
       PaperOrientation::landscape,
       {"paperSize", "orientation"},
       {595.2755905511812, 841.8897637795276},
       18,
       18,
       18,
       18,
       PaperOrientation::landscape},
      {"margins only: the stored orientation is not applied",
       std::nullopt,
       PaperMargins{10, 0, 10, 0},
       PaperOrientation::landscape,
       marginWrites,
       {612, 792},
       28.34645669291339,
       0,
       28.34645669291339,
       0,
       PaperOrientation::portrait},
      {"paper and margins",
       PaperSize{80, 200},
       PaperMargins{5, 1, 7, 2},
       PaperOrientation::portrait,
       {"paperSize", "orientation", "topMargin", "rightMargin", "bottomMargin", "leftMargin"},
       {80 * 72 / 25.4, 200 * 72 / 25.4},
       5 * 72 / 25.4,
       1 * 72 / 25.4,
       7 * 72 / 25.4,
       2 * 72 / 25.4,
       PaperOrientation::portrait},
      {"neither",
       std::nullopt,
       std::nullopt,
       PaperOrientation::landscape,
       {},
       {612, 792},
       18,
       18,
       18,
       18,
       PaperOrientation::portrait},
  };
  for (const auto& c : cases) {
    // Starts each case afresh. system_ is used again afterwards, so it must still refer to the
    // current fake, and its list of writes must be empty or the comparison would include the
    // previous case.
    useFakePrinting();
    auto printer = listedPrinter("Office");
    printer->paperSize = c.paperSize;
    printer->margins = c.margins;
    printer->orientation = c.stored;

    auto info = printer->printInfo();
    ASSERT_NE(info, nullptr) << c.name;
    EXPECT_EQ(system_.writes, c.writes) << c.name;
    // These comparisons are exact, so the conversion to points has to do the same floating-point
    // arithmetic as the expected values.
    EXPECT_EQ(info->paperSize(), c.paper) << c.name;
    EXPECT_EQ(info->topMargin(), c.top) << c.name;
    EXPECT_EQ(info->rightMargin(), c.right) << c.name;
    EXPECT_EQ(info->bottomMargin(), c.bottom) << c.name;
    EXPECT_EQ(info->leftMargin(), c.left) << c.name;
    EXPECT_EQ(info->orientation(), c.orientation) << c.name;
  }
}

// The sheet the print queue gives the worker, laid out by the worker's own document path.
TEST_F(PDFPrinterTest, TheWorkerLaysOutOnThePrintersSheet) {
  const std::string document = test::makePdf({{612, 792}, {300, 300}});
  auto printer = listedPrinter("Label");
  // The sheet is taken from the printer at the time of the call, so the settings changed further
  // down reach the next layout.
  const auto layOut = [&](std::string& laidOut, int& pages) {
    WorkerJob job;
    job.sheet = *printer->sheet();
    job.base64 = false;
    job.maxPages = 10;
    return layOutWorkerDocument(document, job, laidOut, &pages);
  };

  // The first sheet is the system's own paper. The second is 80 x 200 mm turned to landscape, so
  // 200 mm becomes the width: 566.93 x 226.77 points.
  const PointSize expectedSheets[] = {{612, 792}, {200 * 72 / 25.4, 80 * 72 / 25.4}};
  for (std::size_t i = 0; i < 2; ++i) {
    if (i == 1) {
      printer->paperSize = PaperSize{80, 200};
      printer->orientation = PaperOrientation::landscape;
    }
    // layOut dereferences the sheet without asking, so its presence is established first.
    ASSERT_TRUE(printer->sheet().has_value());
    EXPECT_EQ(PdfLayout::sheetSize(*printer->sheet()), expectedSheets[i]);
    std::string laidOut;
    int pages = 0;
    ASSERT_EQ(layOut(laidOut, pages), PrintWorkerExit::printed);
    EXPECT_EQ(pages, 2);
    const auto placed = test::readPlacedPages(laidOut);
    ASSERT_EQ(placed.size(), 2u);
    // The laid-out PDF stores its numbers as decimal text, hence a tolerance here, where the sheet
    // size above is compared exactly.
    EXPECT_NEAR(placed[0].mediaBox.urx, expectedSheets[i].width, 1e-3);
    EXPECT_NEAR(placed[0].mediaBox.ury, expectedSheets[i].height, 1e-3);
  }
  EXPECT_TRUE(system_.jobs.empty());  // laying out submits nothing

  // Margins that leave no room: nothing is laid out.
  printer->paperSize = PaperSize{50, 50};
  // Top and bottom margins together take 60 mm of a 50 mm sheet. The page is square, so the
  // landscape setting left over from the loop makes no difference.
  printer->margins = PaperMargins{30, 0, 30, 0};
  std::string laidOut;
  int pages = 0;
  EXPECT_EQ(layOut(laidOut, pages), PrintWorkerExit::noLayout);
}

}  // namespace
}  // namespace printagent
