// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

#include "cli/Command.h"

namespace printagent {

/// "broker": shows the broker connection in the settings and how the running agent's connection
/// stands, stores a new one (its password and key files checked: owned by the user, readable by
/// them alone), or removes it (--off).
class BrokerCommand final : public Command {
 public:
  std::vector<std::string_view> words() const override { return {"broker"}; }
  std::vector<std::string_view> synopsis() const override;
  std::string_view description() const override;
  void declare(ArgumentParser& parser) override;
  /// --off excludes the others; a connection needs --url and --station.
  ArgumentParser::Result check() override;
  /// Returns 0 done, 1 the settings could not be read or saved or the files are unusable.
  int run(std::FILE* out, std::FILE* err) override;

 private:
  /// The connection to store; nothing given shows the setting and the running agent's
  /// connection.
  std::optional<std::string> url_, station_, username_, passwordFile_, certificateFile_, keyFile_,
      caFile_, topicPrefix_;
  /// --off: remove the connection.
  bool off_ = false;
};

}  // namespace printagent
