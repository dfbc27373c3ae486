// SPDX-License-Identifier: Apache-2.0
#include "viewmodels/PrinterSummary.h"

#include <gtest/gtest.h>

namespace printagent {
namespace {

// Checks the short texts shown for a printer: its paper and margins, its readiness, a paper choice
// and the outcome of a test print. Each is a plain function from a value to a string, so the tests
// need no setup.
TEST(PrinterSummaryTest, PaperAndMarginsInShortForm) {
  const auto landscape = PaperOrientation::landscape;
  // The initializers are positional: type, name, size, margins, orientation, then raw and raster.
  // A size with no orientation, or with the value 7, reads as portrait. Margins run top, right,
  // bottom, left, and four zeros give "0/0/0/0 mm", not "default", because they were set.
  const struct {
    SettingsPrinter printer;
    const char* paper;
    const char* margins;
  } cases[] = {
      {{"t", "P", {}, {}, {}}, "default", "default"},
      {{"t", "P", PaperSize{80, 200}, PaperMargins{5, 0, 7, 0}, landscape},
       "80\u00d7200 mm, landscape",
       "5/0/7/0 mm"},
      {{"t", "P", PaperSize{62.5, 29}, {}, PaperOrientation::portrait},
       "62.5\u00d729 mm, portrait",
       "default"},
      // Prints upright, so it reads upright.
      {{"t", "P", PaperSize{100, 150}, {}, static_cast<PaperOrientation>(7)},
       "100\u00d7150 mm, portrait",
       "default"},
      {{"t", "P", PaperSize{100, 150}, PaperMargins{0.25, 1.5, 0, 10}, {}},
       "100\u00d7150 mm, portrait",
       "0.25/1.5/0/10 mm"},
      // An orientation without a size does not print, so it is not shown.
      {{"t", "P", {}, PaperMargins{0, 0, 0, 0}, landscape}, "default", "0/0/0/0 mm"},
      // A raw printer lays nothing out, whatever a hand-edited file holds.
      {{"t", "P", PaperSize{80, 200}, {}, landscape, true}, "raw", "default"},
      {{"t", "P", {}, {}, {}, true, RasterSettings{}}, "raw, ESC/POS raster", "default"},
      {{"t", "P", {}, {}, {}, true, RasterSettings{RasterSettings::Language::zpl}},
       "raw, ZPL graphics",
       "default"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paperSummary(c.printer), c.paper);
    EXPECT_EQ(marginsSummary(c.printer), c.margins);
  }
}

TEST(PrinterSummaryTest, ReadinessAndTestPrintTexts) {
  EXPECT_EQ(readinessText(PrinterReadiness::ready), "ready");
  EXPECT_EQ(readinessText(PrinterReadiness::offline), "offline");
  EXPECT_EQ(readinessText(PrinterReadiness::paused), "paused");
  EXPECT_EQ(readinessText(PrinterReadiness::notFound), "not found");
  // No readiness value is a case of its own, distinct from a printer that was not found.
  EXPECT_EQ(readinessText(std::nullopt), "unknown");

  EXPECT_EQ(paperChoiceTitle({"A4", {210, 297}, {}}), "A4 (210\u00d7297 mm)");
  EXPECT_EQ(describeTestPrint("Zebra", {true, ""}), "Test page sent to Zebra.");
  // The outcome's message has no full stop; the formatter adds it after the closing quote.
  EXPECT_EQ(describeTestPrint("Zebra", {false, "CUPS lists no printer \"Zebra\""}),
            "Test page not printed on Zebra: CUPS lists no printer \"Zebra\".");
}

}  // namespace
}  // namespace printagent
