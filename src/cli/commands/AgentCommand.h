// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

#include "cli/AgentOptions.h"
#include "cli/ArgumentParser.h"

namespace printagent {

/// The agent itself, what print-agent runs when no command is named: its options and its part
/// of the help text. main() and print-agent-desktop run it with the AgentOptions read.
class AgentCommand {
 public:
  /// Declares --headless and --version (CommandLine adds --settings and --help).
  static void declare(ArgumentParser& parser, AgentOptions& options);
  /// Its form in the usage, following "print-agent ".
  static std::string_view synopsis();
  /// What the agent does and its options, whole lines, shown before the commands.
  static std::string_view description();
};

}  // namespace printagent
