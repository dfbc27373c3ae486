// SPDX-License-Identifier: Apache-2.0
#include "ui/PrinterTableModel.h"

#include "viewmodels/SettingsPrinterTable.h"

namespace printagent {

// Presents the printer table to Qt views without keeping a copy: data() turns the column number
// into an identifier and asks the shared SettingsPrinterTable for that cell each time. A readiness
// change is announced for column 4 alone, so views keep their selection and scroll position.
// Changes to the rows themselves are not observed here; whoever makes them has to call reload().
PrinterTableModel::PrinterTableModel(std::shared_ptr<SettingsPrinterTable> table, QObject* parent)
    : QAbstractTableModel(parent), table_(std::move(table)) {
  readinessObserver_ = table_->readiness.observe([this] {
    const int rows = rowCount();
    // Three rows give the range (0,4) to (2,4); with none, index(-1, 4) would be no valid cell.
    if (rows > 0) emit dataChanged(index(0, 4), index(rows - 1, 4), {Qt::DisplayRole});
  });
}

std::string_view PrinterTableModel::columnIdentifier(int column) {
  switch (column) {
    case 0:
      return SettingsPrinterTable::kPrinterTypeColumn;
    case 1:
      return SettingsPrinterTable::kPrinterNameColumn;
    case 2:
      return SettingsPrinterTable::kPaperColumn;
    case 3:
      return SettingsPrinterTable::kMarginsColumn;
    case 4:
      return SettingsPrinterTable::kReadinessColumn;
    default:
      return {};
  }
}

int PrinterTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(table_->numberOfRows());
}

int PrinterTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant PrinterTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
  const std::string_view column = columnIdentifier(index.column());
  // Columns 0 and 1 are asked of objectValue, 2 to 4 of detailValue; the tooltip gets the same
  // text as the cell.
  const auto cell = index.column() < 2 ? table_->objectValue(column, index.row())
                                       : table_->detailValue(column, index.row());
  return cell ? QVariant(QString::fromStdString(*cell)) : QVariant();
}

QVariant PrinterTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::ToolTipRole && section == 3) {
    return tr("Top/right/bottom/left, or the printer's default margins");
  }
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  if (section == 0) return tr("Type");
  if (section == 1) return tr("Printer");
  if (section == 2) return tr("Paper");
  if (section == 3) return tr("Margins");
  if (section == 4) return tr("Status");
  return {};
}

void PrinterTableModel::reload() {
  // Nothing is cached, so an empty reset is enough; views drop their selection with it.
  beginResetModel();
  endResetModel();
}

}  // namespace printagent
