// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/Command.h"

namespace printagent {

/// "printers list": the configured printers of the settings, one tab-separated line each
/// (TYPE, NAME, PAPER, MARGINS), as the agent reads them.
class PrintersListCommand final : public Command {
 public:
  std::vector<std::string_view> words() const override { return {"printers", "list"}; }
  std::vector<std::string_view> synopsis() const override;
  std::string_view description() const override;
  void declare(ArgumentParser&) override {}
  /// Returns 0; an unreadable settings file is a warning on `err` and lists nothing.
  int run(std::FILE* out, std::FILE* err) override;
};

}  // namespace printagent
