// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <vector>

#include "cli/Command.h"

namespace printagent {

/// The table of print-agent's commands beside the agent itself, in the order the help text
/// shows them. A new command is one line here and its own class.
class Commands {
 public:
  using Make = std::unique_ptr<Command> (*)();

  /// How to make each command, ready to declare its options.
  static const std::vector<Make>& all();
};

}  // namespace printagent
