// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

namespace printagent {

/// The list view that shows the rows of a SettingsPrinterTable.
class PrinterListView {
 public:
  virtual ~PrinterListView() = default;

  /// The selected row, or -1 when no row is selected.
  virtual std::int64_t selectedRow() const = 0;

  /// Asks the table again for the row count and the cells.
  virtual void reloadData() = 0;
};

}  // namespace printagent
