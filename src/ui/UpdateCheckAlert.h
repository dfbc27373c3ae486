// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "updates/UpdaterController.h"

#include <QMessageBox>

namespace printagent {

class BundleInfo;

/// The answer to "Check for updates": up to date, a newer version with its download link, or
/// a failed check. Main thread.
class UpdateCheckAlert : public QMessageBox {
  Q_OBJECT

 public:
  /// Shows the result in a new alert that deletes itself when closed; an older one still open
  /// is closed first.
  static UpdateCheckAlert* open(const UpdateCheckResult& result, const BundleInfo& bundle);

  UpdateCheckAlert(const UpdateCheckResult& result, const BundleInfo& bundle,
                   QWidget* parent = nullptr);
};

}  // namespace printagent
