// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "app/StatusMenuModel.h"

#include <QObject>

#include <memory>
#include <vector>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace printagent {

/// The agent's item in the desktop's system tray: the ":/MenuBarIcon" icon with a menu rendered
/// from a StatusMenuModel. Items are rendered as the model holds them when this is made (after
/// the launch sequence); titles then follow the model. Choosing an item activates it in the
/// model. Main thread.
class TrayIcon : public QObject {
  Q_OBJECT

 public:
  /// `model` must outlive this object.
  explicit TrayIcon(StatusMenuModel& model, QObject* parent = nullptr);
  ~TrayIcon() override;

  /// Shows the icon in the tray; false when the desktop has no system tray (yet).
  bool show();

  QMenu* menu() const { return menu_.get(); }
  QSystemTrayIcon* systemTrayIcon() const { return tray_; }

 private:
  StatusMenuModel& model_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* tray_ = nullptr;
  /// The action of each model item by index; none for separators.
  std::vector<QAction*> actions_;
  StatusMenuModel::Token observer_ = 0;
};

}  // namespace printagent
