// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/Command.h"
#include "settings/SettingsPrinter.h"

namespace printagent {

/// "printers add": stores the printer of a type in the settings file (replacing the one of that
/// type), by the same rules as the settings window: a paper size with its orientation and
/// margins, or a raw printer (--raw), or a raw printer with raster settings (--raster).
class PrintersAddCommand final : public Command {
 public:
  std::vector<std::string_view> words() const override { return {"printers", "add"}; }
  std::vector<std::string_view> synopsis() const override;
  std::string_view description() const override;
  /// --landscape and --portrait exclude each other.
  void declare(ArgumentParser& parser) override;
  /// --type and --printer are required; --dpi, --width-dots, --dither and --cut need --raster,
  /// which makes the printer raw; a raw printer takes no paper, margins or orientation; an
  /// orientation needs a paper size, and a paper size gets portrait when none is given.
  ArgumentParser::Result check() override;
  /// Returns 0 stored (a queue CUPS does not list is a warning on `err`), 1 the settings could
  /// not be read or saved.
  int run(std::FILE* out, std::FILE* err) override;

 private:
  /// The raster settings, made on first use.
  RasterSettings& raster();

  SettingsPrinter printer_;
  bool orientationGiven_ = false;
  bool rasterGiven_ = false;
};

}  // namespace printagent
