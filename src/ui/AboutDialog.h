// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QMessageBox>

namespace printagent {

class BundleInfo;

/// The about panel: the application's icon, name and version (from the bundle's information
/// dictionary) and what the agent does. Main thread.
class AboutDialog : public QMessageBox {
  Q_OBJECT

 public:
  /// Shows the panel: a new one, or the one still open brought forward. It deletes itself
  /// when closed.
  static AboutDialog* open(const BundleInfo& bundle);

  explicit AboutDialog(const BundleInfo& bundle, QWidget* parent = nullptr);
};

}  // namespace printagent
