// SPDX-License-Identifier: Apache-2.0
#include "ui/SettingsPrinterDialog.h"

#include "ui/Bindings.h"
#include "ui/EditingShortcutFilter.h"
#include "ui_SettingsPrinterDialog.h"
#include "viewmodels/SettingsPrinterDialogController.h"

namespace printagent {

SettingsPrinterDialog::SettingsPrinterDialog(
    std::shared_ptr<SettingsPrinterDialogController> controller,
    const std::vector<std::string>& systemPrinterNames, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::SettingsPrinterDialog>()),
      controller_(std::move(controller)) {
  ui_->setupUi(this);
  EditingShortcutFilter::install();

  for (const auto& name : systemPrinterNames) {
    ui_->printerSelection->addItem(QString::fromStdString(name));
  }
  ui_->printerSelection->setPlaceholderText(tr("Choose a printer"));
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

  auto showDescription = [this] {
    ui_->paperDescription->setText(QString::fromStdString(controller_->paperDescription()));
  };
  auto showCanAdd = [this] { ui_->addButton->setEnabled(controller_->canAdd()); };
  auto showTitle = [this] {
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

  connect(ui_->addButton, &QPushButton::clicked, this, [this] { controller_->addWasPressed(); });
  connect(ui_->cancelButton, &QPushButton::clicked, this,
          [this] { controller_->cancelWasPressed(); });
}

SettingsPrinterDialog::~SettingsPrinterDialog() {
  // The widgets' bindings refer to the view model: they go first, while it surely lives.
  qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

void SettingsPrinterDialog::reject() {
  controller_->cancelWasPressed();
  if (isVisible()) QDialog::reject();  // not begun as a sheet: close all the same
}

}  // namespace printagent
