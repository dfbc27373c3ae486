// SPDX-License-Identifier: Apache-2.0
#include "ui/PrinterTableModel.h"

#include "viewmodels/SettingsPrinterTable.h"

namespace printagent {

PrinterTableModel::PrinterTableModel(std::shared_ptr<SettingsPrinterTable> table, QObject* parent)
    : QAbstractTableModel(parent), table_(std::move(table)) {}

std::string_view PrinterTableModel::columnIdentifier(int column) {
  switch (column) {
    case 0:
      return SettingsPrinterTable::kPrinterTypeColumn;
    case 1:
      return SettingsPrinterTable::kPrinterNameColumn;
    default:
      return {};
  }
}

int PrinterTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(table_->numberOfRows());
}

int PrinterTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 2;
}

QVariant PrinterTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
  const auto cell = table_->objectValue(columnIdentifier(index.column()), index.row());
  return cell ? QVariant(QString::fromStdString(*cell)) : QVariant();
}

QVariant PrinterTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  if (section == 0) return tr("Type");
  if (section == 1) return tr("Printer");
  return {};
}

void PrinterTableModel::reload() {
  beginResetModel();
  endResetModel();
}

}  // namespace printagent
