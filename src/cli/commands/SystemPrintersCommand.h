// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/Command.h"

namespace printagent {

/// "system-printers": the CUPS queues a printer type can use, one name per line.
class SystemPrintersCommand final : public Command {
 public:
  std::vector<std::string_view> words() const override { return {"system-printers"}; }
  std::vector<std::string_view> synopsis() const override { return {"system-printers"}; }
  std::string_view description() const override {
    return "the CUPS queues that can be used as NAME";
  }
  void declare(ArgumentParser&) override {}
  /// Returns 0, or 1 when the CUPS server cannot be reached.
  int run(std::FILE* out, std::FILE* err) override;
};

}  // namespace printagent
