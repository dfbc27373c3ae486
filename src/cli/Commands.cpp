// SPDX-License-Identifier: Apache-2.0
#include "cli/Commands.h"

#include "cli/commands/AccessCommand.h"
#include "cli/commands/BrokerCommand.h"
#include "cli/commands/BrowserPolicyCommand.h"
#include "cli/commands/JobsCommand.h"
#include "cli/commands/LimitsCommand.h"
#include "cli/commands/PrintersAddCommand.h"
#include "cli/commands/PrintersListCommand.h"
#include "cli/commands/PrintersRemoveCommand.h"
#include "cli/commands/SendCommand.h"
#include "cli/commands/SystemPrintersCommand.h"
#include "cli/commands/TestPageCommand.h"

namespace printagent {

namespace {

// Builds the table of factories from which the command line is matched and the help text is
// written. Each entry is an instance of this template, a plain function that returns a new
// command, so every parse gets objects with options of their own.
template <typename CommandClass>
std::unique_ptr<Command> make() {
  return std::make_unique<CommandClass>();
}

}  // namespace

const std::vector<Commands::Make>& Commands::all() {
  // Built on the first call and shared afterwards. The order also decides how the next words are
  // listed when a command name is incomplete.
  static const std::vector<Make> table = {
      make<PrintersListCommand>,   make<PrintersAddCommand>, make<PrintersRemoveCommand>,
      make<SystemPrintersCommand>, make<AccessCommand>,      make<LimitsCommand>,
      make<SendCommand>,           make<TestPageCommand>,    make<BrowserPolicyCommand>,
      make<JobsCommand>,           make<BrokerCommand>,
  };
  return table;
}

}  // namespace printagent
