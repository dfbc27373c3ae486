// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

#include "platform/Paper.h"
#include "settings/RasterSettings.h"

namespace printagent {

/// A configured printer: jobs naming `type` print on the system printer `name`.
/// Absent parts mean the system's defaults; `orientation` only counts with a `paperSize`.
/// A `raw` printer gets a job's bytes unchanged (label and receipt languages such as ZPL or
/// ESC/POS): paper size, margins and orientation do not apply to it. A raw printer with
/// `raster` gets PDF and image documents rendered in its language; other bytes still unchanged.
struct SettingsPrinter {
  std::string type;
  std::string name;
  std::optional<PaperSize> paperSize;
  std::optional<PaperMargins> margins;
  std::optional<PaperOrientation> orientation;
  bool raw = false;
  std::optional<RasterSettings> raster{};
  friend bool operator==(const SettingsPrinter&, const SettingsPrinter&) = default;
};

}  // namespace printagent
