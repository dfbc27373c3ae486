// SPDX-License-Identifier: Apache-2.0
#include "ui/SettingsPrinterDialog.h"

#include "ui/LayoutPreview.h"
#include "ui/QtTestApplication.h"
#include "viewmodels/SettingsPrinterDialogController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace printagent {
namespace {

// Drives the printer dialog through its real widgets and checks what reaches the controller behind
// it. open() loads the controller with a printer to edit, or with none for a new one, before
// building the dialog, because the fields are filled from the controller. Tests then find widgets
// by object name, type or click as a user would, and read back enabled states, texts and the
// controller's values. When the sheet ends, the controller reports a number, 1 for accepted and 0
// for cancelled, which is recorded in responses_ and closes the dialog.
class SettingsPrinterDialogTest : public ::testing::Test {
 protected:
  // Without an argument the dialog opens in add mode, with a printer in edit mode. Services a test
  // needs, such as the paper lookup, are set on the controller before this call.
  void open(std::optional<SettingsPrinter> printer = std::nullopt) {
    controller_->printer = std::move(printer);
    controller_->viewDidLoad();
    // These names fill the printer list in this order, so combo index 0 is Office and index 1 is
    // Zebra.
    dialog_ = std::make_unique<SettingsPrinterDialog>(controller_,
                                                      std::vector<std::string>{"Office", "Zebra"});
    // The dialog does not close by itself in these tests: this handler passes the controller's
    // response on to done(), which hides it.
    controller_->beginSheet([this](int response) {
      responses_.push_back(response);
      dialog_->done(response);
    });
    // show() returns at once, where exec() would block, so the test can go on working the widgets.
    dialog_->show();
  }

  // Matches both name and type, so T may be a base class such as QWidget when the kind of field
  // does not matter. A miss is recorded with its name but null is still returned, so a caller that
  // uses the result at once would crash.
  template <typename T>
  T* child(const char* name) {
    T* found = dialog_->findChild<T*>(name);
    EXPECT_TRUE(found) << name;
    return found;
  }

  // Shared with the dialog, so tests can read the values behind the widgets. Declared before
  // dialog_, it is also released after it.
  std::shared_ptr<SettingsPrinterDialogController> controller_ =
      std::make_shared<SettingsPrinterDialogController>();
  std::unique_ptr<SettingsPrinterDialog> dialog_;
  // Keeps each response in order, so a sheet that ends twice shows up as well as one that never
  // ends.
  std::vector<int> responses_;
};

TEST_F(SettingsPrinterDialogTest, AddButtonAndDescriptionFollowTyping) {
  open();
  auto* add = child<QPushButton>("addButton");
  auto* description = child<QLabel>("paperDescription");
  auto* popUp = child<QComboBox>("printerSelection");
  EXPECT_EQ(add->text(), "Add");
  // Neither a type nor a printer is given yet, and Add needs both.
  EXPECT_FALSE(add->isEnabled());
  // -1 is Qt's index for no selection: a new printer must be chosen on purpose, not taken from the
  // top of the list.
  EXPECT_EQ(popUp->currentIndex(), -1);
  EXPECT_EQ(child<QComboBox>("paperOrientation")->currentText(), "Landscape");

  test::typeText(child<QLineEdit>("printerType"), "receipt");
  EXPECT_FALSE(add->isEnabled());
  // Selecting Zebra supplies the second required entry and goes straight into the controller.
  popUp->setCurrentIndex(1);
  EXPECT_EQ(controller_->printerName.get(), "Zebra");
  EXPECT_TRUE(add->isEnabled());

  // A width without a height is half a paper size. It blocks Add, and the description keeps to the
  // system size until the pair is complete.
  test::typeText(child<QLineEdit>("paperWidth"), "80.5");
  EXPECT_FALSE(add->isEnabled());
  EXPECT_EQ(description->text(), "Printer will use system paper size and margins.");
  test::typeText(child<QLineEdit>("paperHeight"), "200");
  EXPECT_TRUE(add->isEnabled());
  EXPECT_EQ(description->text(), "Printer will use custom paper size with system margins.");
  // One margin is enough to make all four custom: the blank ones are stored as 0, hence
  // PaperMargins{0, 0, 0, 3} below, in the order top, right, bottom, left.
  test::typeText(child<QLineEdit>("marginLeft"), "3");
  EXPECT_EQ(description->text(), "Printer will use custom paper size and margins.");
  // Index 1 is portrait and index 0 is landscape, the choice a new printer starts with.
  child<QComboBox>("paperOrientation")->setCurrentIndex(1);

  // Add must go back to disabled when a required entry is emptied, not only start that way.
  child<QLineEdit>("printerType")->clear();
  EXPECT_FALSE(add->isEnabled());
  test::typeText(child<QLineEdit>("printerType"), "label");
  add->click();
  // Exactly one response, and it is the accepting one.
  EXPECT_EQ(responses_, std::vector<int>{1});
  EXPECT_EQ(controller_->printer,
            (SettingsPrinter{"label", "Zebra", PaperSize{80.5, 200}, PaperMargins{0, 0, 0, 3},
                             PaperOrientation::portrait}));
  EXPECT_FALSE(dialog_->isVisible());
}

TEST_F(SettingsPrinterDialogTest, EditModeShowsTheRecordWithZerosAndSaveTitle) {
  // Gone_Printer is not among the names open() offers, so the list has to show a stored printer
  // that is no longer there instead of dropping it.
  open(SettingsPrinter{"label", "Gone_Printer", PaperSize{80, 200}, PaperMargins{5, 0, 7.25, 0},
                       PaperOrientation::landscape});
  EXPECT_EQ(child<QPushButton>("addButton")->text(), "Save");
  EXPECT_TRUE(child<QPushButton>("addButton")->isEnabled());
  EXPECT_EQ(child<QComboBox>("printerSelection")->currentText(), "Gone_Printer");
  EXPECT_EQ(child<QLineEdit>("printerType")->text(), "label");
  // Whole numbers appear without decimals, 80 and not 80.0, while 7.25 keeps its fraction. Margins
  // of 0 are shown as 0, not left blank, because this record has margins.
  EXPECT_EQ(child<QLineEdit>("paperWidth")->text(), "80");
  EXPECT_EQ(child<QLineEdit>("marginTop")->text(), "5");
  EXPECT_EQ(child<QLineEdit>("marginRight")->text(), "0");
  EXPECT_EQ(child<QLineEdit>("marginBottom")->text(), "7.25");
  EXPECT_EQ(child<QLineEdit>("marginLeft")->text(), "0");
  EXPECT_EQ(child<QComboBox>("paperOrientation")->currentIndex(), 0);

  // Only the width is left, and half a size blocks Save in edit mode too.
  child<QLineEdit>("paperHeight")->clear();
  EXPECT_FALSE(child<QPushButton>("addButton")->isEnabled());
  child<QPushButton>("cancelButton")->click();
  EXPECT_EQ(responses_, std::vector<int>{0});
  // Cancelling leaves the record the controller was given in place.
  EXPECT_EQ(controller_->printer->name, "Gone_Printer");
}

TEST_F(SettingsPrinterDialogTest, PreviewSizeMenuAndTestPageFollowTheEntries) {
  std::vector<SettingsPrinter> printed;
  // Set before open() so that the dialog has both services from the start: one looks up a
  // printer's paper, the other prints a test page.
  controller_->setServices(
      [](const std::string& name) -> std::optional<PrinterPaper> {
        // Only Office has known paper. Any other name gets nullopt, the answer for a printer whose
        // paper cannot be found.
        if (name != "Office") return std::nullopt;
        // Sizes and margins are in millimetres, the margins in the order top, right, bottom, left.
        const PaperChoice a4{"A4", {210, 297}, {4, 6, 12, 6}};
        return PrinterPaper{{a4, {"Letter", {215.9, 279.4}, {}}}, a4};
      },
      [&](const SettingsPrinter& printer, std::function<void(TestPrintOutcome)> done) {
        printed.push_back(printer);
        // Reports success before returning, so the message is already there when click() comes
        // back.
        done({true, ""});
      });
  open();
  EXPECT_EQ(dialog_->windowTitle(), "Add Printer");
  EXPECT_FALSE(dialog_->windowIcon().isNull());
  auto* preview = child<LayoutPreview>("layoutPreview");
  auto* sizes = child<QToolButton>("paperSizeMenu");
  auto* testPage = child<QPushButton>("testPageButton");
  // With no printer chosen there is no paper to draw, no sizes to offer and nowhere to send a
  // page.
  EXPECT_FALSE(preview->sheet());
  EXPECT_FALSE(sizes->isEnabled());
  EXPECT_FALSE(testPage->isEnabled());

  child<QComboBox>("printerSelection")->setCurrentIndex(0);  // Office
  using Sheet = LayoutPreview::SheetPreview;
  // No size is typed, so the preview shows the printer's default A4 with its own margins. It is
  // portrait although the orientation box starts at Landscape, which counts only once a custom
  // size is entered.
  EXPECT_EQ(preview->sheet(),
            (Sheet{{210, 297}, PaperOrientation::portrait, {4, 6, 12, 6}, true, true}));
  ASSERT_TRUE(sizes->isEnabled());
  ASSERT_EQ(sizes->menu()->actions().size(), 2);
  EXPECT_EQ(sizes->menu()->actions()[1]->text(), "Letter (215.9\u00d7279.4 mm)");
  // Picking a size fills both fields as if typed, which makes it a custom size and brings the
  // Landscape choice into the preview.
  sizes->menu()->actions()[1]->trigger();
  EXPECT_EQ(child<QLineEdit>("paperWidth")->text(), "215.9");
  EXPECT_EQ(child<QLineEdit>("paperHeight")->text(), "279.4");
  EXPECT_EQ(preview->sheet()->orientation, PaperOrientation::landscape);

  // Every keystroke redraws.
  test::typeText(child<QLineEdit>("marginTop"), "1");
  // The first margin typed replaces the printer's own 4/6/12/6 as a whole, the blank ones counting
  // as 0.
  EXPECT_EQ(preview->sheet()->margins, (PaperMargins{1, 0, 0, 0}));
  // typeText() adds to what the field holds, so 1 followed by 5 gives 15.
  test::typeText(child<QLineEdit>("marginTop"), "5");
  EXPECT_EQ(preview->sheet()->margins, (PaperMargins{15, 0, 0, 0}));

  ASSERT_TRUE(testPage->isEnabled());
  testPage->click();
  ASSERT_EQ(printed.size(), 1u);
  // The test page uses the entries as they stand in the dialog, before anything is added.
  EXPECT_EQ(printed[0].paperSize, (PaperSize{215.9, 279.4}));
  EXPECT_EQ(child<QLabel>("testPrintMessage")->text(), "Test page sent to Office.");
  EXPECT_TRUE(responses_.empty());  // the dialog stays open
}

TEST_F(SettingsPrinterDialogTest, RawSetsThePaperAndMarginFieldsAside) {
  open(SettingsPrinter{"label", "Zebra", PaperSize{80, 200}, {}, PaperOrientation::portrait});
  auto* raw = child<QCheckBox>("raw");
  const char* layoutFields[] = {"paperWidth",  "paperHeight",  "paperOrientation", "marginTop",
                                "marginRight", "marginBottom", "marginLeft"};
  EXPECT_FALSE(raw->isChecked());
  // Looked up as QWidget because the list mixes line edits with a combo box.
  for (const char* name : layoutFields) EXPECT_TRUE(child<QWidget>(name)->isEnabled()) << name;

  // A raw printer has no page layout, so the fields, size menu, preview and test page all go out
  // of use together.
  raw->click();
  for (const char* name : layoutFields) EXPECT_FALSE(child<QWidget>(name)->isEnabled()) << name;
  EXPECT_FALSE(child<QToolButton>("paperSizeMenu")->isEnabled());
  EXPECT_FALSE(child<LayoutPreview>("layoutPreview")->sheet());
  EXPECT_FALSE(child<QPushButton>("testPageButton")->isEnabled());
  child<QPushButton>("addButton")->click();
  // The 80 by 200 portrait layout the dialog opened with is dropped on saving, not kept behind the
  // disabled fields.
  SettingsPrinter stored{"label", "Zebra", {}, {}, {}};
  stored.raw = true;
  EXPECT_EQ(controller_->printer, stored);
}

TEST_F(SettingsPrinterDialogTest, ARawPrinterOpensChecked) {
  SettingsPrinter stored{"label", "Zebra", {}, {}, {}};
  stored.raw = true;
  open(stored);
  EXPECT_TRUE(child<QCheckBox>("raw")->isChecked());
  EXPECT_FALSE(child<QLineEdit>("paperWidth")->isEnabled());
  // Clearing the box must give the fields back, the opposite direction to the test above.
  child<QCheckBox>("raw")->click();
  EXPECT_FALSE(controller_->raw.get());
  EXPECT_TRUE(child<QLineEdit>("paperWidth")->isEnabled());
}

TEST_F(SettingsPrinterDialogTest, ARawPrinterTakesRasterSettings) {
  open(SettingsPrinter{"label", "Zebra", {}, {}, {}});
  auto* language = child<QComboBox>("rasterLanguage");
  const char* rasterFields[] = {"rasterDpi", "rasterWidthDots", "rasterDither", "rasterCut"};
  // Raster settings belong to raw printers, so the language stays disabled until raw is checked.
  EXPECT_FALSE(language->isEnabled());
  child<QCheckBox>("raw")->click();
  EXPECT_TRUE(language->isEnabled());
  // Raw alone is not enough: the detail fields also wait for a language to be picked.
  for (const char* name : rasterFields) EXPECT_FALSE(child<QWidget>(name)->isEnabled()) << name;
  // Index 2 is ZPL, as the description and the stored settings confirm.
  language->setCurrentIndex(2);
  for (const char* name : rasterFields) EXPECT_TRUE(child<QWidget>(name)->isEnabled()) << name;
  EXPECT_EQ(child<QLabel>("paperDescription")->text(),
            "Printer will get PDF and images as ZPL graphics, other bytes unchanged.");
  test::typeText(child<QLineEdit>("rasterWidthDots"), "812");
  test::typeText(child<QLineEdit>("rasterDpi"), "60");
  EXPECT_FALSE(child<QPushButton>("addButton")->isEnabled());  // below 100 dpi
  // Added to the 60 already in the field, this makes 600, which is accepted and lets the button
  // save.
  test::typeText(child<QLineEdit>("rasterDpi"), "0");
  child<QCheckBox>("rasterDither")->click();
  child<QPushButton>("addButton")->click();
  SettingsPrinter stored{"label", "Zebra", {}, {}, {}};
  stored.raw = true;
  stored.raster = RasterSettings{RasterSettings::Language::zpl, 600, 812, true, false};
  EXPECT_EQ(controller_->printer, stored);
}

TEST_F(SettingsPrinterDialogTest, EditModeIsTitledSoAndTabOrderFollowsTheForm) {
  open(SettingsPrinter{"label", "Zebra", {}, {}, {}});
  EXPECT_EQ(dialog_->windowTitle(), "Edit Printer");
  // The expected Tab order, with the size menu between width and height.
  const char* order[] = {"printerSelection", "printerType",     "raw",          "rasterLanguage",
                         "rasterDpi",        "rasterWidthDots", "rasterDither", "rasterCut",
                         "paperWidth",       "paperSizeMenu",   "paperHeight",  "paperOrientation",
                         "marginTop",        "marginRight",     "marginBottom", "marginLeft",
                         "testPageButton",   "cancelButton",    "addButton"};
  // Compares each widget with its successor, so the 19 names give 18 steps and the last one is
  // only a target.
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
    // Qt's focus chain also holds widgets that Tab passes over, such as labels, so those are
    // skipped. Only the focus policy is tested, which keeps the raster fields in the order
    // although they are disabled here.
    QWidget* next = dialog_->findChild<QWidget*>(order[i])->nextInFocusChain();
    while (!(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
    EXPECT_EQ(next->objectName(), order[i + 1]);
  }
}

TEST_F(SettingsPrinterDialogTest, EditingShortcutsWorkInTheFields) {
  open();
  auto* type = child<QLineEdit>("printerType");
  test::typeText(type, "receipt");
  test::pressKey(type, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(type->selectedText(), "receipt");
  test::pressKey(type, Qt::Key_X, Qt::ControlModifier);
  // Cutting the selected text has to reach the controller just as typing does.
  EXPECT_EQ(controller_->printerType.get(), "");
  test::pressKey(type, Qt::Key_V, Qt::ControlModifier);
  test::pressKey(type, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(controller_->printerType.get(), "receiptreceipt");
  // Each paste is its own undo step, so one undo takes away the second paste only, and the redo
  // below brings it back.
  test::pressKey(type, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(type->text(), "receipt");
  test::pressKey(type, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(type->text(), "receiptreceipt");
}

}  // namespace
}  // namespace printagent
