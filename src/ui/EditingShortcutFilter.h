// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>

namespace printagent {

/// Gives every text field of the application the standard editing shortcuts: key events are
/// decided by editingShortcutAction (Control stands for Command), the action goes to the
/// focused field and then up its parents; anything not taken gets the field's own handling.
class EditingShortcutFilter : public QObject {
  Q_OBJECT

 public:
  /// Installs the filter on the running application once; later calls do nothing.
  static void install();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  using QObject::QObject;
};

}  // namespace printagent
