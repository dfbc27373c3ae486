// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "viewmodels/Observable.h"

#include <QAbstractTableModel>

#include <memory>
#include <string_view>

namespace printagent {

class SettingsPrinterTable;

/// The Qt model over a SettingsPrinterTable: columns "printerType", "printerName", "paper",
/// "margins" and "readiness"; the readiness cells follow the table's readiness as it changes.
class PrinterTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  PrinterTableModel(std::shared_ptr<SettingsPrinterTable> table, QObject* parent = nullptr);

  static constexpr int kColumnCount = 5;

  /// The identifier of a column, empty for one outside the five.
  static std::string_view columnIdentifier(int column);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  /// Makes the views ask again for rows and cells.
  void reload();

 private:
  std::shared_ptr<SettingsPrinterTable> table_;
  Subscription readinessObserver_;
};

}  // namespace printagent
