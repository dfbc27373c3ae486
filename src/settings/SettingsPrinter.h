// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

#include "platform/Paper.h"

namespace printagent {

/// A configured printer: jobs naming `type` print on the system printer `name`.
/// Absent parts mean the system's defaults; `orientation` only counts with a `paperSize`.
struct SettingsPrinter {
  std::string type;
  std::string name;
  std::optional<PaperSize> paperSize;
  std::optional<PaperMargins> margins;
  std::optional<PaperOrientation> orientation;
  friend bool operator==(const SettingsPrinter&, const SettingsPrinter&) = default;
};

}  // namespace printagent
