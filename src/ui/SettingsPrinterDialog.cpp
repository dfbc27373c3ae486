// SPDX-License-Identifier: Apache-2.0
#include "ui/SettingsPrinterDialog.h"

#include "ui/Bindings.h"
#include "ui/EditingShortcutFilter.h"
#include "ui/LayoutPreview.h"
#include "ui_SettingsPrinterDialog.h"
#include "viewmodels/SettingsPrinterDialogController.h"

#include <QCheckBox>
#include <QIcon>
#include <QMenu>

namespace printagent {

// Ties the printer dialog's widgets to its controller in both directions. Plain fields go through
// the bind helpers; values the controller computes, such as canAdd or the sheet preview, are drawn
// by small show functions that run once at construction and again when the controller announces
// their name. Button presses only call the controller, which decides whether the dialog ends. The
// lambdas reach into both the controller and the widgets, so the destructor removes the widgets
// while the controller is still held.
SettingsPrinterDialog::SettingsPrinterDialog(
    std::shared_ptr<SettingsPrinterDialogController> controller,
    const std::vector<std::string>& systemPrinterNames, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::SettingsPrinterDialog>()),
      controller_(std::move(controller)) {
  ui_->setupUi(this);
  setWindowIcon(QIcon(":/MenuBarIcon"));
  EditingShortcutFilter::install();

  for (const auto& name : systemPrinterNames) {
    ui_->printerSelection->addItem(QString::fromStdString(name));
  }
  ui_->printerSelection->setPlaceholderText(tr("Choose a printer"));
  // The first item added to an empty combo box becomes current, so the choice is cleared here,
  // before bindTitle connects the box to printerName; otherwise the box would start on the first
  // printer unasked.
  ui_->printerSelection->setCurrentIndex(-1);

  auto& c = *controller_;
  subscriptions_.push_back(bindTitle(ui_->printerSelection, c.printerName));
  subscriptions_.push_back(bindText(ui_->printerType, c.printerType));
  subscriptions_.push_back(bindNumber(ui_->paperWidth, c.paperWidth));
  subscriptions_.push_back(bindNumber(ui_->paperHeight, c.paperHeight));
  subscriptions_.push_back(bindNumber(ui_->marginTop, c.marginTop));
  subscriptions_.push_back(bindNumber(ui_->marginRight, c.marginRight));
  subscriptions_.push_back(bindNumber(ui_->marginBottom, c.marginBottom));
  subscriptions_.push_back(bindNumber(ui_->marginLeft, c.marginLeft));
  subscriptions_.push_back(bindIndex(ui_->paperOrientation, c.paperOrientation));
  bindRaw();

  auto showDescription = [this] {
    ui_->paperDescription->setText(QString::fromStdString(controller_->paperDescription()));
  };
  auto showCanAdd = [this] { ui_->addButton->setEnabled(controller_->canAdd()); };
  auto showTitle = [this] {
    // Without a title the button keeps the text it has.
    if (const auto& title = controller_->addButtonTitle.get()) {
      ui_->addButton->setText(QString::fromStdString(*title));
    }
  };
  showDescription();
  showCanAdd();
  showTitle();
  subscriptions_.push_back(c.observe("paperDescription", showDescription));
  subscriptions_.push_back(c.observe("canAdd", showCanAdd));
  subscriptions_.push_back(c.observe("addButtonTitle", showTitle));
  bindPrintingControls();

  connect(ui_->addButton, &QPushButton::clicked, this, [this] { controller_->addWasPressed(); });
  connect(ui_->cancelButton, &QPushButton::clicked, this,
          [this] { controller_->cancelWasPressed(); });
  // Comes last so that the size hint counts the texts and titles filled in above.
  resize(sizeHint());
}

void SettingsPrinterDialog::bindRaw() {
  auto& c = *controller_;
  auto showRaw = [this] { ui_->raw->setChecked(controller_->raw.get()); };
  auto showLayoutEditable = [this] {
    const bool editable = controller_->layoutEditable();
    // The labels are greyed with their fields; a new layout field needs both added here.
    for (QWidget* field : std::initializer_list<QWidget*>{
             ui_->paperWidthLabel, ui_->paperWidth, ui_->paperHeightLabel, ui_->paperHeight,
             ui_->paperOrientationLabel, ui_->paperOrientation, ui_->marginTopLabel, ui_->marginTop,
             ui_->marginRightLabel, ui_->marginRight, ui_->marginBottomLabel, ui_->marginBottom,
             ui_->marginLeftLabel, ui_->marginLeft}) {
      field->setEnabled(editable);
    }
  };
  showRaw();
  showLayoutEditable();
  subscriptions_.push_back(c.raw.observe(showRaw));
  subscriptions_.push_back(c.observe("layoutEditable", showLayoutEditable));
  // toggled fires only when the state changes, so a value set from the controller and shown by
  // showRaw does not go round in a loop.
  connect(ui_->raw, &QCheckBox::toggled, this,
          [this](bool checked) { controller_->raw.set(checked); });

  // A raw printer's raster settings: the language for any raw printer, the rest with one.
  subscriptions_.push_back(bindIndex(ui_->rasterLanguage, c.rasterLanguage));
  subscriptions_.push_back(bindNumber(ui_->rasterDpi, c.rasterDpi));
  subscriptions_.push_back(bindNumber(ui_->rasterWidthDots, c.rasterWidthDots));
  for (auto [box, value] :
       {std::pair{ui_->rasterDither, &c.rasterDither}, std::pair{ui_->rasterCut, &c.rasterCut}}) {
    // box and value are copied into the lambdas as pointers, since the loop variables end with
    // each pass; value points into the controller.
    auto show = [box, value] { box->setChecked(value->get()); };
    show();
    subscriptions_.push_back(value->observe(show));
    connect(box, &QCheckBox::toggled, this, [value](bool checked) { value->set(checked); });
  }
  auto showRasterEditable = [this] {
    // The language follows raw itself, while the fields below follow rasterEditable(), so a
    // language can be chosen before they open up.
    ui_->rasterLanguageLabel->setEnabled(controller_->raw.get());
    ui_->rasterLanguage->setEnabled(controller_->raw.get());
    const bool editable = controller_->rasterEditable();
    for (QWidget* field : std::initializer_list<QWidget*>{ui_->rasterDpi, ui_->rasterWidthDots,
                                                          ui_->rasterDither, ui_->rasterCut}) {
      field->setEnabled(editable);
    }
  };
  showRasterEditable();
  subscriptions_.push_back(c.observe("rasterEditable", showRasterEditable));
}

void SettingsPrinterDialog::bindPrintingControls() {
  auto& c = *controller_;
  auto showWindowTitle = [this] {
    setWindowTitle(QString::fromStdString(controller_->windowTitle.get()));
  };
  // Redrawn on every keystroke in a size or margin field.
  auto showPreview = [this] { ui_->layoutPreview->setSheet(controller_->sheetPreview()); };
  auto* sizes = new QMenu(ui_->paperSizeMenu);
  ui_->paperSizeMenu->setMenu(sizes);
  auto showSizes = [this, sizes] {
    // Deletes the old actions, whose indexes belonged to the previous list.
    sizes->clear();
    const auto& paper = controller_->printerPaper.get();
    const std::size_t count = paper ? paper->choices.size() : 0;
    for (std::size_t index = 0; index < count; ++index) {
      const QString title = QString::fromStdString(paperChoiceTitle(paper->choices[index]));
      // The action remembers the position in choices, not the size itself, so the menu has to be
      // rebuilt whenever printerPaper changes.
      sizes->addAction(title, this, [this, index] { controller_->choosePaper(index); });
    }
    // Depends on two values, hence the two subscriptions to showSizes below: a printer with sizes
    // still gets a disabled menu while the layout is not editable.
    ui_->paperSizeMenu->setEnabled(count > 0 && controller_->layoutEditable());
  };
  auto showCanPrint = [this] { ui_->testPageButton->setEnabled(controller_->canPrintTestPage()); };
  auto showTestPrint = [this] {
    const auto& message = controller_->testPrintMessage.get();
    ui_->testPrintMessage->setText(message ? QString::fromStdString(*message) : QString());
  };
  showWindowTitle();
  showPreview();
  showSizes();
  showCanPrint();
  showTestPrint();
  subscriptions_.push_back(c.observe("windowTitle", showWindowTitle));
  subscriptions_.push_back(c.observe("sheetPreview", showPreview));
  subscriptions_.push_back(c.observe("printerPaper", showSizes));
  subscriptions_.push_back(c.observe("layoutEditable", showSizes));
  subscriptions_.push_back(c.observe("canPrintTestPage", showCanPrint));
  subscriptions_.push_back(c.observe("testPrintMessage", showTestPrint));
  connect(ui_->testPageButton, &QPushButton::clicked, this,
          [this] { controller_->printTestPageWasPressed(); });
}

// The members, controller_ among them, are destroyed before the QWidget base would delete the
// children, so the children are deleted here. Direct children suffice, as each deletes its own; a
// recursive list would come to hold pointers already freed.
SettingsPrinterDialog::~SettingsPrinterDialog() {
  // The widgets' bindings refer to the view model: they go first, while it surely lives.
  qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

// When a sheet was begun, the controller's cancel ends it through done(), which hides the dialog,
// and the visibility test then keeps it from being ended twice.
void SettingsPrinterDialog::reject() {
  controller_->cancelWasPressed();
  if (isVisible()) QDialog::reject();  // not begun as a sheet: close all the same
}

}  // namespace printagent
