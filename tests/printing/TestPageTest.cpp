// SPDX-License-Identifier: Apache-2.0
#include "printing/pdf/TestPage.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "CupsTestQueues.h"
#include "PdfTestFiles.h"
#include "printing/cups/QueueMedia.h"
#include "printing/pdf/PageGeometry.h"

namespace printagent {
namespace {

// There are 72 points to the 25.4 mm inch, so mm(80) is about 226.77. Settings are in millimetres,
// while the boxes read from the PDF are in points.
constexpr double mm(double millimetres) {
  return millimetres * 72 / 25.4;
}

// The text of the laid-out page's one form: the test page's own content.
std::string formText(const std::string& pdf) {
  auto parsed = QPDF::create();
  // QPDF reads from the caller's buffer without copying it, so `pdf` must outlive `parsed`.
  parsed->processMemoryFile("output", pdf.data(), pdf.size());
  auto pages = QPDFPageDocumentHelper(*parsed).getAllPages();
  // Any count but one gives an empty text, so the caller's search fails instead of looking into
  // the wrong page or form.
  if (pages.size() != 1) return {};
  auto forms = pages[0].getFormXObjects();
  if (forms.size() != 1) return {};
  auto data = forms.begin()->second.getStreamData(qpdf_dl_generalized);
  return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

class TestPageTest : public test::CupsQueuesTest {
 protected:
  void SetUp() override {
    CupsQueuesTest::SetUp();
    // A skip or fatal failure in the base set-up returns from that function alone, so it has to be
    // checked before outDir_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // Test pages share one title, so output left by an earlier test could be taken for the one
    // waited for.
    for (const auto& entry : std::filesystem::directory_iterator(outDir_)) {
      std::filesystem::remove(entry.path());
    }
  }

  // Prints `printer`'s test page and checks that its frame, the page's edges, lies on the
  // printable area of a sheet of `sheet` with the margins given (points).
  void expectPrintedOnThePrintableArea(const SettingsPrinter& printer, PointSize sheet, double top,
                                       double right, double bottom, double left) {
    const TestPage::Outcome outcome = TestPage::print(printer);
    ASSERT_TRUE(outcome.sent) << outcome.reason;
    const auto output = waitForOutput(printer.name, TestPage::kTitle);
    ASSERT_TRUE(output);
    const auto pages = test::readPlacedPages(output->pdf);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NEAR(pages[0].mediaBox.urx, sheet.width, 1e-3);
    EXPECT_NEAR(pages[0].mediaBox.ury, sheet.height, 1e-3);
    const test::Box placed = pages[0].placed;
    EXPECT_NEAR(placed.llx, left, 1e-3);
    EXPECT_NEAR(placed.lly, bottom, 1e-3);
    // PDF coordinates start at the lower left corner: left and bottom margins are positions as
    // they stand, right and top ones count back from the sheet's far edges.
    EXPECT_NEAR(placed.urx, sheet.width - right, 1e-3);
    EXPECT_NEAR(placed.ury, sheet.height - top, 1e-3);
    const std::string text = formText(output->pdf);
    EXPECT_NE(text.find("(Type: " + printer.type + ")"), std::string::npos) << text;
    EXPECT_NE(text.find("(Printer: " + printer.name + ")"), std::string::npos);
  }
};

TEST_F(TestPageTest, CustomPaperPrintsWithTheFrameOnThePrintableArea) {
  // Landscape swaps the 80 x 200 paper to a 200 x 80 sheet, but the margins keep their sides: the
  // frame runs from (4, 7) to (197, 75) mm.
  expectPrintedOnThePrintableArea(
      {"label", "Label", PaperSize{80, 200}, PaperMargins{5, 3, 7, 4}, PaperOrientation::landscape},
      {mm(200), mm(80)}, mm(5), mm(3), mm(7), mm(4));
}

TEST_F(TestPageTest, DefaultsAreTheQueuesAsThePrinterDialogShowsThem) {
  // The dialog's preview takes the queue's default media and margins from QueueMedia.
  const auto media = QueueMedia::query("Office");
  ASSERT_TRUE(media && media->defaultSize);
  const QueueMedia::Size& a4 = *media->defaultSize;
  EXPECT_NEAR(a4.width, 209.9, 0.01);  // the PPD's 595 x 842 pt
  // With a margin of zero, the check below could not tell whether the queue's margins were used.
  EXPECT_GT(a4.top, 0);
  expectPrintedOnThePrintableArea({"invoice", "Office", {}, {}, {}}, {mm(a4.width), mm(a4.height)},
                                  mm(a4.top), mm(a4.right), mm(a4.bottom), mm(a4.left));
}

TEST_F(TestPageTest, SaysWhyNothingWasSent) {
  // In the second case the margins take 100 + 100 = 200 mm, the paper's whole longer side, so the
  // limit itself is refused too.
  const struct {
    SettingsPrinter printer;
    const char* reason;
  } cases[] = {
      {{"t", "NoSuchQueue", {}, {}, {}}, "CUPS lists no printer \"NoSuchQueue\""},
      {{"t", "Label", PaperSize{80, 200}, PaperMargins{100, 0, 100, 0}, {}},
       "the margins leave no printable area"},
  };
  for (const auto& c : cases) {
    const TestPage::Outcome outcome = TestPage::print(c.printer);
    EXPECT_FALSE(outcome.sent);
    EXPECT_EQ(outcome.reason, c.reason);
  }
  EXPECT_FALSE(QueueMedia::query("NoSuchQueue"));
  // A zero in the last pair is enough for build to give nothing, so its result must be tested
  // before use.
  EXPECT_FALSE(TestPage::build({"t", "q", "p", "m", "d", {0, 100}}));
}

}  // namespace
}  // namespace printagent
