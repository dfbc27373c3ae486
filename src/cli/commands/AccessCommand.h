// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

#include "cli/Command.h"

namespace printagent {

/// "access": shows who may print (the listening address and the allowed web sites), or stores
/// the changes asked for.
class AccessCommand final : public Command {
 public:
  std::vector<std::string_view> words() const override { return {"access"}; }
  std::vector<std::string_view> synopsis() const override;
  std::string_view description() const override;
  /// --only-this-computer and --all-interfaces exclude each other.
  void declare(ArgumentParser& parser) override;
  /// Returns 0 done, 1 the settings could not be read or saved.
  int run(std::FILE* out, std::FILE* err) override;

 private:
  /// The changes asked for; none given shows the current settings.
  std::optional<bool> loopbackOnly_;
  std::optional<std::vector<std::string>> allowedOrigins_;
};

}  // namespace printagent
