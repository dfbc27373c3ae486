// SPDX-License-Identifier: Apache-2.0
#include "viewmodels/SettingsPrinterDialogController.h"

#include "viewmodels/SettingsViewFakes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace printagent {
namespace {

using Length = std::optional<double>;

// Drives the printer dialog's controller as a window would: it sets the observable fields, reads
// the values derived from them and presses the buttons. An existing record goes in through printer
// followed by viewDidLoad, and the record built from the fields comes back in printer after
// addWasPressed. Add and cancel act only while a sheet is shown, and end it with 1 or 0. Raw mode
// puts the layout fields aside, and the raster fields count only within raw mode.
const PaperOrientation kLandscape = PaperOrientation::landscape;
const PaperOrientation kPortrait = PaperOrientation::portrait;

TEST(SettingsPrinterDialogControllerTest, NewDialogStartsEmptyWithLandscapeSelected) {
  SettingsPrinterDialogController dialog;
  dialog.viewDidLoad();
  EXPECT_FALSE(dialog.canAdd());
  EXPECT_EQ(dialog.paperDescription(), "Printer will use system paper size and margins.");
  // The field holds an index into orientationChoices, where 0 is landscape and 1 portrait, not the
  // enum's own value.
  EXPECT_EQ(dialog.paperOrientation.get(), 0);
  EXPECT_EQ(dialog.orientationChoices[0], kLandscape);
  EXPECT_EQ(dialog.orientationChoices[1], kPortrait);
  EXPECT_FALSE(dialog.addButtonTitle.get());
  EXPECT_FALSE(dialog.printer);
}

// An empty Length is a blank field, which differs from a field holding 0.
struct CanAddCase {
  const char* type;
  const char* name;
  Length width;
  Length height;
  bool canAdd;
};

// Only presence is checked, not sense: three spaces pass as a type, and 0 by -3 passes as a size
// because both fields are filled. A width of 100 with no height blocks adding, while both blank is
// fine.
TEST(SettingsPrinterDialogControllerTest, CanAddNeedsTypeNameAndACompleteOrNoSize) {
  const CanAddCase cases[] = {
      {"", "", {}, {}, false},
      {"receipt", "", {}, {}, false},
      {"", "Office", {}, {}, false},
      {"receipt", "Office", {}, {}, true},
      {"   ", "Office", {}, {}, true},
      {"receipt", "Office", 100, {}, false},
      {"receipt", "Office", {}, 150, false},
      {"receipt", "Office", 100, 150, true},
      {"receipt", "Office", 0, -3, true},
  };
  for (const auto& c : cases) {
    SettingsPrinterDialogController dialog;
    dialog.printerType.set(c.type);
    dialog.printerName.set(c.name);
    dialog.paperWidth.set(c.width);
    dialog.paperHeight.set(c.height);
    dialog.marginTop.set(4);  // margins and orientation never matter
    dialog.paperOrientation.set(1);
    EXPECT_EQ(dialog.canAdd(), c.canAdd) << "type '" << c.type << "' name '" << c.name << "'";
  }
}

struct DescriptionCase {
  Length width, height, top, right, bottom, left;
  const char* description;
};

// A size is custom only when width and height are both set, but one margin is enough to make the
// margins custom, even a left margin of 0. So a width of 100 with a right margin of 2 reads as
// system size with custom margins.
TEST(SettingsPrinterDialogControllerTest, PaperDescriptionFollowsCustomSizeAndMargins) {
  const DescriptionCase cases[] = {
      {{}, {}, {}, {}, {}, {}, "Printer will use system paper size and margins."},
      {100, {}, {}, {}, {}, {}, "Printer will use system paper size and margins."},
      {{}, 150, {}, {}, {}, {}, "Printer will use system paper size and margins."},
      {100, 150, {}, {}, {}, {}, "Printer will use custom paper size with system margins."},
      {{}, {}, 5, {}, {}, {}, "Printer will use system paper size with custom margins."},
      {{}, {}, {}, {}, {}, 0, "Printer will use system paper size with custom margins."},
      {100, 150, {}, {}, 7, {}, "Printer will use custom paper size and margins."},
      {100, {}, {}, 2, {}, {}, "Printer will use system paper size with custom margins."},
  };
  for (const auto& c : cases) {
    SettingsPrinterDialogController dialog;
    dialog.paperWidth.set(c.width);
    dialog.paperHeight.set(c.height);
    dialog.marginTop.set(c.top);
    dialog.marginRight.set(c.right);
    dialog.marginBottom.set(c.bottom);
    dialog.marginLeft.set(c.left);
    EXPECT_EQ(dialog.paperDescription(), c.description);
  }
}

TEST(SettingsPrinterDialogControllerTest, DerivedValuesNotifyExactlyOnTheirDependencies) {
  // The lists are compared as vectors, so their order counts too: here paperHeight precedes
  // paperWidth, and in the next list it is the other way round.
  EXPECT_EQ(SettingsPrinterDialogController::keyPathsForValuesAffectingValueForKey("canAdd"),
            (std::vector<std::string>{"paperHeight", "paperWidth", "printerName", "printerType",
                                      "raw", "rasterLanguage", "rasterDpi", "rasterWidthDots"}));
  EXPECT_EQ(
      SettingsPrinterDialogController::keyPathsForValuesAffectingValueForKey("paperDescription"),
      (std::vector<std::string>{"marginBottom", "marginLeft", "marginRight", "marginTop",
                                "paperWidth", "paperHeight", "raw", "rasterLanguage"}));
  EXPECT_TRUE(SettingsPrinterDialogController::keyPathsForValuesAffectingValueForKey("printerType")
                  .empty());

  // Each setter, and whether it must reach observers of canAdd and of paperDescription.
  struct Change {
    const char* what;
    std::function<void(SettingsPrinterDialogController&)> apply;
    bool canAdd;
    bool paperDescription;
  };
  // The two flags must agree with the key lists above. The resolution and the dot width can make a
  // printer invalid but do not appear in the description, hence true and false.
  const Change changes[] = {
      {"printerType", [](auto& d) { d.printerType.set("label"); }, true, false},
      {"printerName", [](auto& d) { d.printerName.set("Office"); }, true, false},
      {"paperWidth", [](auto& d) { d.paperWidth.set(80); }, true, true},
      {"paperHeight", [](auto& d) { d.paperHeight.set(200); }, true, true},
      {"marginTop", [](auto& d) { d.marginTop.set(1); }, false, true},
      {"marginRight", [](auto& d) { d.marginRight.set(1); }, false, true},
      {"marginBottom", [](auto& d) { d.marginBottom.set(1); }, false, true},
      {"marginLeft", [](auto& d) { d.marginLeft.set(1); }, false, true},
      {"paperOrientation", [](auto& d) { d.paperOrientation.set(1); }, false, false},
      {"raw", [](auto& d) { d.raw.set(true); }, true, true},
      {"rasterLanguage", [](auto& d) { d.rasterLanguage.set(2); }, true, true},
      {"rasterDpi", [](auto& d) { d.rasterDpi.set(300); }, true, false},
      {"rasterWidthDots", [](auto& d) { d.rasterWidthDots.set(812); }, true, false},
      {"rasterDither", [](auto& d) { d.rasterDither.set(true); }, false, false},
      {"rasterCut", [](auto& d) { d.rasterCut.set(true); }, false, false},
  };
  for (const auto& change : changes) {
    // A new dialog for each row keeps the counts apart and makes every set a change from the
    // initial value.
    SettingsPrinterDialogController dialog;
    int canAddCalls = 0;
    int descriptionCalls = 0;
    // Observation lasts as long as the returned subscription, so it has to be kept in a variable
    // while the change is applied.
    auto canAddSubscription = dialog.observe("canAdd", [&] { ++canAddCalls; });
    auto descriptionSubscription = dialog.observe("paperDescription", [&] { ++descriptionCalls; });
    change.apply(dialog);
    EXPECT_EQ(canAddCalls, change.canAdd ? 1 : 0) << change.what;
    EXPECT_EQ(descriptionCalls, change.paperDescription ? 1 : 0) << change.what;

    canAddSubscription.reset();
    descriptionSubscription.reset();
    // Between them these two fields affect both observed keys, so an observer that outlived its
    // reset would raise the sum.
    dialog.printerType.set("other");
    dialog.paperWidth.set(1);
    EXPECT_EQ(canAddCalls + descriptionCalls,
              (change.canAdd ? 1 : 0) + (change.paperDescription ? 1 : 0))
        << "observers stay after their subscription ended";
  }
}

// The lengths and the index are what is typed; the last three members are what the saved record
// should hold.
struct AddCase {
  const char* what;
  Length width, height, top, right, bottom, left;
  std::int64_t orientationIndex;
  std::optional<PaperSize> paperSize;
  std::optional<PaperOrientation> orientation;
  std::optional<PaperMargins> margins;
};

TEST(SettingsPrinterDialogControllerTest, AddBuildsTheRecordAndEndsWithOne) {
  // An orientation is stored only together with a full size, so a width alone with portrait chosen
  // stores neither. One margin of 5 fills the others with 0. Index 7 matches no choice, so the
  // size is saved without an orientation, and negative sizes pass through unchanged.
  const AddCase cases[] = {
      {"type and printer only", {}, {}, {}, {}, {}, {}, 0, {}, {}, {}},
      {"size, orientation untouched",
       100,
       150,
       {},
       {},
       {},
       {},
       0,
       PaperSize{100, 150},
       kLandscape,
       {}},
      {"size, portrait chosen", 100, 150, {}, {}, {}, {}, 1, PaperSize{100, 150}, kPortrait, {}},
      {"width without height", 100, {}, {}, {}, {}, {}, 1, {}, {}, {}},
      {"top margin only", {}, {}, 5, {}, {}, {}, 0, {}, {}, PaperMargins{5, 0, 0, 0}},
      {"all margins, no range check", -1, 0, 1, 2, 3, 4, 0, PaperSize{-1, 0}, kLandscape,
       PaperMargins{1, 2, 3, 4}},
      {"orientation index out of range", 80, 200, {}, {}, {}, {}, 7, PaperSize{80, 200}, {}, {}},
  };
  for (const auto& c : cases) {
    auto shown = std::make_shared<SettingsPrinterDialogController>();
    auto& dialog = *shown;
    test::FakeSheetPresenter window;
    // Must come before addWasPressed, which stores nothing when no sheet is shown.
    window.present(shown, [](int) {});
    dialog.printerType.set("receipt");
    dialog.printerName.set("Office");
    dialog.paperWidth.set(c.width);
    dialog.paperHeight.set(c.height);
    dialog.marginTop.set(c.top);
    dialog.marginRight.set(c.right);
    dialog.marginBottom.set(c.bottom);
    dialog.marginLeft.set(c.left);
    dialog.paperOrientation.set(c.orientationIndex);
    dialog.addWasPressed();
    ASSERT_TRUE(dialog.printer) << c.what;
    EXPECT_EQ(*dialog.printer,
              (SettingsPrinter{"receipt", "Office", c.paperSize, c.margins, c.orientation}))
        << c.what;
    // Comparing the whole list also catches a sheet that ended twice.
    EXPECT_EQ(window.responses, std::vector<int>{1}) << c.what;
  }
}

TEST(SettingsPrinterDialogControllerTest, AddAndCancelNeedASheetAndEndItOnce) {
  SettingsPrinterDialogController dialog;
  dialog.printerType.set("receipt");
  dialog.printerName.set("Office");
  // The fields are valid here, so it is the absent sheet alone that keeps printer empty.
  dialog.addWasPressed();  // not shown as a sheet
  dialog.cancelWasPressed();
  EXPECT_FALSE(dialog.printer);

  int ended = 0;
  // Builds a number that records each response in order: cancel gives 0 * 10 + 0 + 1 = 1, and an
  // add getting through afterwards would make it 1 * 10 + 1 + 1 = 12.
  dialog.beginSheet([&](int response) { ended = ended * 10 + response + 1; });
  dialog.cancelWasPressed();
  dialog.addWasPressed();  // the sheet has already ended
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(dialog.printer);
}

TEST(SettingsPrinterDialogControllerTest, RawSetsTheLayoutFieldsAsideAndAddsWithoutThem) {
  SettingsPrinterDialogController dialog;
  std::vector<SettingsPrinter> printed;
  dialog.setServices({}, [&](const SettingsPrinter& printer, auto) { printed.push_back(printer); });
  // Gives the printer a default paper, so a preview could be drawn from A4 despite the missing
  // height. Its absence further down is then due to raw mode.
  dialog.printerPaper.set(PrinterPaper{{}, PaperChoice{"A4", {210, 297}, {}}});
  dialog.printerType.set("label");
  dialog.printerName.set("Zebra");
  dialog.paperWidth.set(80);  // half a size: nothing to add until the height is given
  dialog.marginTop.set(3);
  EXPECT_TRUE(dialog.layoutEditable());
  EXPECT_FALSE(dialog.canAdd());

  int layoutChanges = 0;
  auto subscription = dialog.observe("layoutEditable", [&] { ++layoutChanges; });
  dialog.raw.set(true);
  EXPECT_EQ(layoutChanges, 1);
  EXPECT_FALSE(dialog.layoutEditable());
  // The width still has no height, but raw mode ignores the size, so the type and name are enough.
  EXPECT_TRUE(dialog.canAdd());
  EXPECT_FALSE(dialog.sheetPreview());
  EXPECT_FALSE(dialog.canPrintTestPage());
  // Pressing the button must be checked as well as the flag, because the handler can be called
  // whatever canPrintTestPage says.
  dialog.printTestPageWasPressed();
  EXPECT_TRUE(printed.empty());
  EXPECT_EQ(dialog.paperDescription(),
            "Printer will get each job's bytes unchanged: no paper size or margins.");
  SettingsPrinter raw{"label", "Zebra", {}, {}, {}};
  raw.raw = true;
  // Neither the width of 80 nor the top margin of 3 may leak into a raw record.
  EXPECT_EQ(dialog.enteredPrinter(), raw);

  // Unchecked again, the fields kept what was typed.
  dialog.raw.set(false);
  EXPECT_TRUE(dialog.layoutEditable());
  // False again because the width of 80 came back and still lacks its height.
  EXPECT_FALSE(dialog.canAdd());
  EXPECT_EQ(dialog.enteredPrinter().margins, (PaperMargins{3, 0, 0, 0}));
  EXPECT_FALSE(dialog.enteredPrinter().raw);
}

TEST(SettingsPrinterDialogControllerTest, ARawPrinterMayDrawDocumentsInItsLanguage) {
  SettingsPrinterDialogController dialog;
  dialog.printerType.set("receipt");
  dialog.printerName.set("Epson");
  // The index selects the language: 0 for none, 1 for ESC/POS and 2 for ZPL.
  dialog.rasterLanguage.set(1);
  dialog.rasterDither.set(true);
  // Only a raw printer has raster settings.
  EXPECT_FALSE(dialog.rasterEditable());
  EXPECT_FALSE(dialog.enteredPrinter().raster);
  dialog.raw.set(true);
  EXPECT_TRUE(dialog.rasterEditable());
  EXPECT_EQ(dialog.paperDescription(),
            "Printer will get PDF and images as ESC/POS raster, other bytes unchanged.");
  // Empty fields take the defaults.
  EXPECT_EQ(dialog.enteredPrinter().raster,
            (RasterSettings{RasterSettings::Language::escpos, 203, 576, true, false}));

  // The rows sit on and just past the limits: 100 to 600 dpi and 8 to 4096 dots, both ends
  // allowed. Fractions such as 203.5 are refused, and a blank resolution is valid because it takes
  // the default.
  const struct {
    std::optional<double> dpi, width;
    bool canAdd;
  } cases[] = {
      {300, 832, true},          {100, 8, true},      {600, 4096, true},
      {99, 576, false},          {601, 576, false},   {203, 7, false},
      {203, 4097, false},        {203.5, 576, false}, {203, 576.5, false},
      {std::nullopt, 640, true},
  };
  for (const auto& c : cases) {
    dialog.rasterDpi.set(c.dpi);
    dialog.rasterWidthDots.set(c.width);
    EXPECT_EQ(dialog.canAdd(), c.canAdd) << c.dpi.value_or(0) << " " << c.width.value_or(0);
  }
  // The dialog still holds the last row of the table, a blank resolution and 640 dots, so the
  // record below gets the default 203 along with 640.
  dialog.rasterLanguage.set(2);
  dialog.rasterCut.set(true);
  EXPECT_EQ(dialog.enteredPrinter().raster,
            (RasterSettings{RasterSettings::Language::zpl, 203, 640, true, true}));
  // No language: a plain raw printer, whatever the other fields hold.
  dialog.rasterLanguage.set(0);
  EXPECT_FALSE(dialog.rasterEditable());
  EXPECT_TRUE(dialog.canAdd());
  EXPECT_FALSE(dialog.enteredPrinter().raster);
}

// Opens the dialog on an existing record, as for editing, with a fake window to take the sheet's
// response.
class EditModeTest : public ::testing::Test {
 protected:
  // The order matters: viewDidLoad fills the fields from printer, so the record has to be set
  // first, and the sheet has to be shown before a button press has any effect.
  void open(SettingsPrinter record) {
    dialog_->printer = std::move(record);
    dialog_->viewDidLoad();
    window_.present(dialog_, [](int) {});
  }

  std::shared_ptr<SettingsPrinterDialogController> dialog_ =
      std::make_shared<SettingsPrinterDialogController>();
  test::FakeSheetPresenter window_;
};

TEST_F(EditModeTest, LoadsEveryFieldIncludingZeroMarginsAndSavesUnchanged) {
  const SettingsPrinter record{"label", "Zebra", PaperSize{80, 200}, PaperMargins{5, 0, 7, 0},
                               kPortrait};
  open(record);
  EXPECT_EQ(dialog_->printerType.get(), "label");
  EXPECT_EQ(dialog_->printerName.get(), "Zebra");
  EXPECT_EQ(dialog_->paperWidth.get(), Length(80));
  EXPECT_EQ(dialog_->paperHeight.get(), Length(200));
  EXPECT_EQ(dialog_->paperOrientation.get(), 1);
  EXPECT_EQ(dialog_->marginTop.get(), Length(5));
  // A stored margin of 0 loads as 0 and not as a blank field, which would read as a system margin.
  EXPECT_EQ(dialog_->marginRight.get(), Length(0));
  EXPECT_EQ(dialog_->marginBottom.get(), Length(7));
  EXPECT_EQ(dialog_->marginLeft.get(), Length(0));
  EXPECT_EQ(dialog_->addButtonTitle.get(), "Save");
  EXPECT_EQ(dialog_->paperDescription(), "Printer will use custom paper size and margins.");

  // Add rebuilds the record from the fields, so equality with the original shows that nothing was
  // lost in loading or saving.
  dialog_->addWasPressed();
  EXPECT_EQ(*dialog_->printer, record);
}

TEST_F(EditModeTest, ARawPrinterLoadsCheckedAndSavesRaw) {
  SettingsPrinter record{"label", "Zebra", {}, {}, {}};
  record.raw = true;
  open(record);
  EXPECT_TRUE(dialog_->raw.get());
  EXPECT_FALSE(dialog_->layoutEditable());
  dialog_->addWasPressed();
  EXPECT_EQ(*dialog_->printer, record);
}

TEST_F(EditModeTest, ARasterPrinterLoadsItsSettingsAndSavesThemUnchanged) {
  SettingsPrinter record{"label", "Zebra", {}, {}, {}};
  record.raw = true;
  record.raster = RasterSettings{RasterSettings::Language::zpl, 300, 1200, true, false};
  open(record);
  // ZPL comes back as index 2, the same index that selects it when typed.
  EXPECT_EQ(dialog_->rasterLanguage.get(), 2);
  EXPECT_EQ(dialog_->rasterDpi.get(), Length(300));
  EXPECT_EQ(dialog_->rasterWidthDots.get(), Length(1200));
  EXPECT_TRUE(dialog_->rasterDither.get());
  dialog_->addWasPressed();
  EXPECT_EQ(*dialog_->printer, record);
}

// The fields are cleared by hand but the orientation index is left alone, so the orientation
// disappears only because it has no size to belong to.
TEST_F(EditModeTest, ClearingTheSizeDropsSizeAndOrientation) {
  open({"label", "Zebra", PaperSize{80, 200}, {}, kLandscape});
  dialog_->paperWidth.set(std::nullopt);
  dialog_->paperHeight.set(std::nullopt);
  dialog_->addWasPressed();
  EXPECT_EQ(*dialog_->printer, (SettingsPrinter{"label", "Zebra", {}, {}, {}}));
}

// The stored portrait still selects index 1 when loaded, yet saving without a size drops it, so
// this record does not come back unchanged.
TEST_F(EditModeTest, OrientationWithoutSizeIsShownButNotSaved) {
  open({"label", "Zebra", {}, {}, kPortrait});
  EXPECT_EQ(dialog_->paperOrientation.get(), 1);
  EXPECT_FALSE(dialog_->paperWidth.get());
  dialog_->addWasPressed();
  EXPECT_EQ(*dialog_->printer, (SettingsPrinter{"label", "Zebra", {}, {}, {}}));
}

// The value 9 is not among the choices, so the index stays at its initial 0. Cancel leaves printer
// as it was, including the 9 and the old type, since the edited fields are copied back only on
// add.
TEST_F(EditModeTest, UnknownStoredOrientationKeepsTheIndexAndCancelKeepsTheRecord) {
  const SettingsPrinter record{
      "label", "Zebra", PaperSize{1, 2}, {}, static_cast<PaperOrientation>(9)};
  open(record);
  EXPECT_EQ(dialog_->paperOrientation.get(), 0);
  dialog_->printerType.set("changed");
  dialog_->cancelWasPressed();
  EXPECT_EQ(*dialog_->printer, record);
  EXPECT_EQ(window_.responses, std::vector<int>{0});
}

}  // namespace
}  // namespace printagent

namespace printagent {
namespace {

// Its top and bottom margins differ, so a mix-up of the two would show in the comparisons.
const PaperChoice kA4{"A4", {210, 297}, {4.5, 6.35, 12.7, 6.35}};
const PaperChoice kLabel{"4x6", {101.6, 152.4}, {}};

TEST(SettingsPrinterDialogControllerTest, SheetPreviewIsTheSheetAJobPrintsOn) {
  using Sheet = SettingsPrinterDialogController::SheetPreview;
  const PrinterPaper office{{kA4, kLabel}, kA4};
  // In each expected sheet the first flag is true when the size is the printer's default, the
  // second when no margin was typed. The default paper stays portrait even with index 0,
  // landscape, selected; the orientation applies to a custom size only. With neither a full size
  // nor a default paper there is no sheet.
  const struct {
    const char* what;
    std::optional<PrinterPaper> paper;
    Length width, height, top, left;
    std::int64_t orientationIndex;
    std::optional<Sheet> sheet;
  } cases[] = {
      {"the printer's default paper and margins, upright",
       office,
       {},
       {},
       {},
       {},
       0,
       Sheet{{210, 297}, kPortrait, kA4.margins, true, true}},
      {"custom size in the chosen orientation",
       office,
       80,
       200,
       {},
       {},
       0,
       Sheet{{80, 200}, kLandscape, kA4.margins, false, true}},
      {"any custom margin makes the others 0",
       office,
       80,
       200,
       5,
       {},
       1,
       Sheet{{80, 200}, kPortrait, {5, 0, 0, 0}, false, false}},
      {"half a size is no size",
       office,
       80,
       {},
       {},
       3,
       0,
       Sheet{{210, 297}, kPortrait, {0, 0, 0, 3}, true, false}},
      {"margins unknown without the printer",
       std::nullopt,
       80,
       200,
       {},
       {},
       1,
       Sheet{{80, 200}, kPortrait, {}, false, true}},
      {"no size at all", std::nullopt, {}, {}, 5, {}, 0, std::nullopt},
      {"a printer without a default", PrinterPaper{{kA4}, {}}, {}, {}, {}, {}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SettingsPrinterDialogController dialog;
    dialog.printerPaper.set(c.paper);
    dialog.paperWidth.set(c.width);
    dialog.paperHeight.set(c.height);
    dialog.marginTop.set(c.top);
    dialog.marginLeft.set(c.left);
    dialog.paperOrientation.set(c.orientationIndex);
    EXPECT_EQ(dialog.sheetPreview(), c.sheet) << c.what;
  }

  // Every entry it is made from redraws it.
  SettingsPrinterDialogController dialog;
  int redraws = 0;
  auto subscription = dialog.observe("sheetPreview", [&] { ++redraws; });
  // Each value differs from the initial one, so each call is a real change. Seven fields and the
  // printer's paper give the eight redraws; the printer type must not add a ninth.
  dialog.paperWidth.set(1);
  dialog.paperHeight.set(1);
  dialog.paperOrientation.set(1);
  dialog.marginTop.set(1);
  dialog.marginRight.set(1);
  dialog.marginBottom.set(1);
  dialog.marginLeft.set(1);
  dialog.printerPaper.set(office);
  dialog.printerType.set("not part of it");
  EXPECT_EQ(redraws, 8);
}

TEST(SettingsPrinterDialogControllerTest, PrinterServicesFillSizesAndPrintTheEnteredPage) {
  SettingsPrinterDialogController dialog;
  EXPECT_EQ(dialog.windowTitle.get(), "Add Printer");
  std::vector<std::string> asked;
  std::vector<SettingsPrinter> printed;
  // The first service looks up a printer's paper by name, the second prints a page and reports
  // through its callback.
  dialog.setServices(
      [&](const std::string& name) -> std::optional<PrinterPaper> {
        asked.push_back(name);
        if (name != "Office") return std::nullopt;
        return PrinterPaper{{kA4, kLabel}, kA4};
      },
      [&](const SettingsPrinter& printer, std::function<void(TestPrintOutcome)> done) {
        printed.push_back(printer);
        // Calls back before returning, so the message can be read straight after the button press
        // without waiting.
        done({false, "the printer is offline"});
      });
  EXPECT_TRUE(asked.empty());  // no printer chosen yet
  EXPECT_FALSE(dialog.canPrintTestPage());

  // Setting the name is what triggers the lookup, which fills printerPaper with the two sizes.
  dialog.printerName.set("Office");
  ASSERT_TRUE(dialog.printerPaper.get());
  // The index points into the printer's own list, so 1 picks the label and copies 101.6 by 152.4
  // into the size fields.
  dialog.choosePaper(1);
  dialog.choosePaper(7);  // no such size: nothing changes
  EXPECT_EQ(dialog.paperWidth.get(), Length(101.6));
  EXPECT_EQ(dialog.paperHeight.get(), Length(152.4));
  // The failed lookup clears the printer's paper but leaves the size fields, which is why a test
  // page can still be printed.
  dialog.printerName.set("Gone");
  EXPECT_FALSE(dialog.printerPaper.get());
  EXPECT_EQ(asked, (std::vector<std::string>{"Office", "Gone"}));

  // The page prints with the entries as they stand, type or not, saved or not.
  EXPECT_TRUE(dialog.canPrintTestPage());
  dialog.paperOrientation.set(1);
  dialog.printTestPageWasPressed();
  EXPECT_EQ(printed,
            (std::vector<SettingsPrinter>{{"", "Gone", PaperSize{101.6, 152.4}, {}, kPortrait}}));
  EXPECT_EQ(dialog.testPrintMessage.get(),
            "Test page not printed on Gone: the printer is offline.");
  // With half a size and no default paper from this unknown printer, no sheet remains to print on,
  // so the press below must not reach the service.
  dialog.paperHeight.set(std::nullopt);
  EXPECT_FALSE(dialog.canPrintTestPage());
  dialog.printTestPageWasPressed();
  EXPECT_EQ(printed.size(), 1u);

  SettingsPrinterDialogController edit;
  // A record present before viewDidLoad is what turns the dialog from adding to editing.
  edit.printer = SettingsPrinter{"label", "Office", {}, {}, {}};
  edit.viewDidLoad();
  EXPECT_EQ(edit.windowTitle.get(), "Edit Printer");
}

}  // namespace
}  // namespace printagent
