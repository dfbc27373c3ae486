// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "cli/Command.h"

namespace printagent {

/// "printers remove --type TYPE": removes the configured printer of TYPE (compared
/// canonically, as the agent looks types up) from the settings file.
class PrintersRemoveCommand final : public Command {
 public:
  std::vector<std::string_view> words() const override { return {"printers", "remove"}; }
  std::vector<std::string_view> synopsis() const override;
  std::string_view description() const override;
  void declare(ArgumentParser& parser) override;
  /// --type is required.
  ArgumentParser::Result check() override;
  /// Returns 0 done, 1 the settings could not be read or saved, or no printer of the type.
  int run(std::FILE* out, std::FILE* err) override;

 private:
  std::string type_;
};

}  // namespace printagent
