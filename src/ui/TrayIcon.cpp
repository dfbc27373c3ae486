// SPDX-License-Identifier: Apache-2.0
#include "ui/TrayIcon.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace printagent {

TrayIcon::TrayIcon(StatusMenuModel& model, QObject* parent)
    : QObject(parent), model_(model), menu_(std::make_unique<QMenu>()) {
  for (std::size_t index = 0; index < model_.items().size(); ++index) {
    const StatusMenuModel::Item& item = model_.item(index);
    if (item.separator) {
      menu_->addSeparator();
      actions_.push_back(nullptr);
      continue;
    }
    QAction* action = menu_->addAction(QString::fromStdString(item.title));
    action->setEnabled(item.enabled && item.action != nullptr);
    action->setVisible(item.visible);
    connect(action, &QAction::triggered, this, [this, index] { model_.activate(index); });
    actions_.push_back(action);
  }
  observer_ = model_.addObserver([this](std::size_t index) {
    if (index < actions_.size() && actions_[index] != nullptr) {
      actions_[index]->setText(QString::fromStdString(model_.item(index).title));
      actions_[index]->setVisible(model_.item(index).visible);
    }
  });

  QIcon icon(":/MenuBarIcon");
  icon.setIsMask(true);  // drawn in the panel's own colours where the platform supports it
  tray_ = new QSystemTrayIcon(icon, this);
  tray_->setToolTip(QGuiApplication::applicationDisplayName());
  tray_->setContextMenu(menu_.get());
  // Trays that hand a left click to the application get the menu too.
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
  });
}

TrayIcon::~TrayIcon() {
  model_.removeObserver(observer_);
  tray_->setContextMenu(nullptr);
}

bool TrayIcon::show() {
  // Shown even without a tray: the icon appears when a tray starts later.
  tray_->show();
  return QSystemTrayIcon::isSystemTrayAvailable();
}

}  // namespace printagent
