// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "viewmodels/SettingsPrinterDialogController.h"

#include <QWidget>

#include <optional>

namespace printagent {

/// The printer dialog's drawing of the sheet as it will come out: the paper in its
/// orientation, the margins as a shaded band, and an A4 page upright and an A4 page on its
/// side placed on it as the layout places pages (PageGeometry). Main thread.
class LayoutPreview : public QWidget {
  Q_OBJECT

 public:
  using SheetPreview = SettingsPrinterDialogController::SheetPreview;

  explicit LayoutPreview(QWidget* parent = nullptr);

  /// The sheet to draw, in millimetres; none draws a hint that a size or printer is needed.
  void setSheet(const std::optional<SheetPreview>& sheet);
  const std::optional<SheetPreview>& sheet() const { return sheet_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<SheetPreview> sheet_;
};

}  // namespace printagent
