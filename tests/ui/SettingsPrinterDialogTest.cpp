// SPDX-License-Identifier: Apache-2.0
#include "ui/SettingsPrinterDialog.h"

#include "ui/QtTestApplication.h"
#include "viewmodels/SettingsPrinterDialogController.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace printagent {
namespace {

class SettingsPrinterDialogTest : public ::testing::Test {
 protected:
  void open(std::optional<SettingsPrinter> printer = std::nullopt) {
    controller_->printer = std::move(printer);
    controller_->viewDidLoad();
    dialog_ = std::make_unique<SettingsPrinterDialog>(controller_,
                                                      std::vector<std::string>{"Office", "Zebra"});
    controller_->beginSheet([this](int response) {
      responses_.push_back(response);
      dialog_->done(response);
    });
    dialog_->show();
  }

  template <typename T>
  T* child(const char* name) {
    T* found = dialog_->findChild<T*>(name);
    EXPECT_TRUE(found) << name;
    return found;
  }

  std::shared_ptr<SettingsPrinterDialogController> controller_ =
      std::make_shared<SettingsPrinterDialogController>();
  std::unique_ptr<SettingsPrinterDialog> dialog_;
  std::vector<int> responses_;
};

TEST_F(SettingsPrinterDialogTest, AddButtonAndDescriptionFollowTyping) {
  open();
  auto* add = child<QPushButton>("addButton");
  auto* description = child<QLabel>("paperDescription");
  auto* popUp = child<QComboBox>("printerSelection");
  EXPECT_EQ(add->text(), "Add");
  EXPECT_FALSE(add->isEnabled());
  EXPECT_EQ(popUp->currentIndex(), -1);
  EXPECT_EQ(child<QComboBox>("paperOrientation")->currentText(), "Landscape");

  test::typeText(child<QLineEdit>("printerType"), "receipt");
  EXPECT_FALSE(add->isEnabled());
  popUp->setCurrentIndex(1);
  EXPECT_EQ(controller_->printerName.get(), "Zebra");
  EXPECT_TRUE(add->isEnabled());

  test::typeText(child<QLineEdit>("paperWidth"), "80.5");
  EXPECT_FALSE(add->isEnabled());
  EXPECT_EQ(description->text(), "Printer will use system paper size and margins.");
  test::typeText(child<QLineEdit>("paperHeight"), "200");
  EXPECT_TRUE(add->isEnabled());
  EXPECT_EQ(description->text(), "Printer will use custom paper size with system margins.");
  test::typeText(child<QLineEdit>("marginLeft"), "3");
  EXPECT_EQ(description->text(), "Printer will use custom paper size and margins.");
  child<QComboBox>("paperOrientation")->setCurrentIndex(1);

  child<QLineEdit>("printerType")->clear();
  EXPECT_FALSE(add->isEnabled());
  test::typeText(child<QLineEdit>("printerType"), "label");
  add->click();
  EXPECT_EQ(responses_, std::vector<int>{1});
  EXPECT_EQ(controller_->printer,
            (SettingsPrinter{"label", "Zebra", PaperSize{80.5, 200}, PaperMargins{0, 0, 0, 3},
                             PaperOrientation::portrait}));
  EXPECT_FALSE(dialog_->isVisible());
}

TEST_F(SettingsPrinterDialogTest, EditModeShowsTheRecordWithZerosAndSaveTitle) {
  open(SettingsPrinter{"label", "Gone_Printer", PaperSize{80, 200}, PaperMargins{5, 0, 7.25, 0},
                       PaperOrientation::landscape});
  EXPECT_EQ(child<QPushButton>("addButton")->text(), "Save");
  EXPECT_TRUE(child<QPushButton>("addButton")->isEnabled());
  EXPECT_EQ(child<QComboBox>("printerSelection")->currentText(), "Gone_Printer");
  EXPECT_EQ(child<QLineEdit>("printerType")->text(), "label");
  EXPECT_EQ(child<QLineEdit>("paperWidth")->text(), "80");
  EXPECT_EQ(child<QLineEdit>("marginTop")->text(), "5");
  EXPECT_EQ(child<QLineEdit>("marginRight")->text(), "0");
  EXPECT_EQ(child<QLineEdit>("marginBottom")->text(), "7.25");
  EXPECT_EQ(child<QLineEdit>("marginLeft")->text(), "0");
  EXPECT_EQ(child<QComboBox>("paperOrientation")->currentIndex(), 0);

  child<QLineEdit>("paperHeight")->clear();
  EXPECT_FALSE(child<QPushButton>("addButton")->isEnabled());
  child<QPushButton>("cancelButton")->click();
  EXPECT_EQ(responses_, std::vector<int>{0});
  EXPECT_EQ(controller_->printer->name, "Gone_Printer");
}

TEST_F(SettingsPrinterDialogTest, EditingShortcutsWorkInTheFields) {
  open();
  auto* type = child<QLineEdit>("printerType");
  test::typeText(type, "receipt");
  test::pressKey(type, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(type->selectedText(), "receipt");
  test::pressKey(type, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(controller_->printerType.get(), "");
  test::pressKey(type, Qt::Key_V, Qt::ControlModifier);
  test::pressKey(type, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(controller_->printerType.get(), "receiptreceipt");
  test::pressKey(type, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(type->text(), "receipt");
  test::pressKey(type, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(type->text(), "receiptreceipt");
}

}  // namespace
}  // namespace printagent
