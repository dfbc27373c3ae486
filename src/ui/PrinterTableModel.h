// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QAbstractTableModel>

#include <memory>
#include <string_view>

namespace printagent {

class SettingsPrinterTable;

/// The Qt model over a SettingsPrinterTable: columns "printerType" and "printerName".
class PrinterTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  PrinterTableModel(std::shared_ptr<SettingsPrinterTable> table, QObject* parent = nullptr);

  /// The identifier of a column, empty for one outside the two.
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
};

}  // namespace printagent
