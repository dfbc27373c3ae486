// SPDX-License-Identifier: Apache-2.0
#include "printing/cups/CupsPrinter.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "CupsTestQueues.h"
#include "printing/cups/CupsPrintInfo.h"

namespace printagent {
namespace {

// Checks three steps on the way to a print job: finding a printer by name, starting its settings
// from the queue's default media, and naming a sheet size for CUPS. The first two ask the private
// CUPS server through the shared fixture and are skipped or failed without it, while the naming
// test is a plain TEST that needs no server. mm turns millimetres into points, 72 to an inch of
// 25.4 mm, so mm(210) is about 595.28.
constexpr double mm(double millimetres) {
  return millimetres * 72 / 25.4;
}

using CupsPrinterTest = test::CupsQueuesTest;

TEST_F(CupsPrinterTest, HandlesExistOnlyForQueuesTheServerLists) {
  auto office = CupsPrinter::create("Office");
  ASSERT_NE(office, nullptr);
  EXPECT_EQ(office->name(), "Office");
  EXPECT_EQ(CupsPrinter::create("NoSuchQueue"), nullptr);
  EXPECT_EQ(CupsPrinter::create(""), nullptr);
}

TEST_F(CupsPrinterTest, OneListOfTheServersPrintersAnswersAsAskingByName) {
  // Every name is looked up alone and inside one list of the server's printers: the same
  // handles, the server's spelling of a name given in another case, none for what it lacks.
  const char* names[] = {"Office", "label", "LABEL", "NoSuchQueue", "Office/instance", ""};
  std::vector<std::string> alone;
  for (const char* name : names) {
    auto printer = CupsPrinter::create(name);
    // A missing printer becomes the text "(none)", so found and missing names can be compared in
    // the same way below.
    alone.push_back(printer ? printer->name() : "(none)");
  }
  EXPECT_EQ(alone[1], "Label");
  EXPECT_EQ(alone[3], "(none)");
  // Works by being in scope, as nothing below refers to it. The lookups one by one must come
  // before it, or both rounds would be answered from the list.
  CupsPrinter::ListedNames listed;
  for (std::size_t i = 0; i < std::size(names); ++i) {
    auto printer = CupsPrinter::create(names[i]);
    EXPECT_EQ(printer ? printer->name() : "(none)", alone[i]) << names[i];
  }
}

TEST_F(CupsPrinterTest, PrintInfoStartsFromTheDefaultMediaAndItsMargins) {
  const struct {
    const char* queue;
    PointSize paper;
    // Margins are distances from the paper's edges, not coordinates of the imageable area. For
    // Office the top is 842 - 806 = 36 and the right is 595 - 577 = 18.
    double top, bottom, left, right;
  } cases[] = {
      // The PPD's A4 is 595 x 842 points, imageable area 18 36 577 806.
      {"Office", {595, 842}, 36, 36, 18, 18},
      {"Label", {288, 432}, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto info = CupsPrintInfo::create(CupsPrinter::create(c.queue));
    // 0.05 points is tight enough to tell the PPD's 595 from the 595.28 of an exact A4 width.
    EXPECT_NEAR(info->paperSize().width, c.paper.width, 0.05) << c.queue;
    EXPECT_NEAR(info->paperSize().height, c.paper.height, 0.05) << c.queue;
    EXPECT_NEAR(info->topMargin(), c.top, 0.05) << c.queue;
    EXPECT_NEAR(info->bottomMargin(), c.bottom, 0.05) << c.queue;
    EXPECT_NEAR(info->leftMargin(), c.left, 0.05) << c.queue;
    EXPECT_NEAR(info->rightMargin(), c.right, 0.05) << c.queue;
    EXPECT_EQ(info->orientation(), PaperOrientation::portrait) << c.queue;
  }
}

TEST(CupsPrintInfoMediaTest, NamesStandardSizesByPwgNameAndOthersAsCustomMillimetres) {
  // Sizes match a standard name with some tolerance: 595 points is about 209.9 mm and still counts
  // as A4. Turned sideways, A4 becomes a custom size, and a fraction is written only where there
  // is one, as in 62.5 beside 100.
  const struct {
    PointSize sheet;
    const char* media;
  } cases[] = {
      {{mm(210), mm(297)}, "iso_a4_210x297mm"}, {{595, 842}, "iso_a4_210x297mm"},
      {{612, 792}, "na_letter_8.5x11in"},       {{mm(297), mm(210)}, "Custom.297x210mm"},
      {{mm(80), mm(200)}, "Custom.80x200mm"},   {{mm(62.5), mm(100)}, "Custom.62.5x100mm"},
  };
  for (const auto& c : cases) EXPECT_EQ(CupsPrintInfo::mediaName(c.sheet), c.media);
}

}  // namespace
}  // namespace printagent
