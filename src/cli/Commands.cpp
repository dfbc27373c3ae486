// SPDX-License-Identifier: Apache-2.0
#include "cli/Commands.h"

#include "cli/AccessCommand.h"
#include "cli/BrokerCommand.h"
#include "cli/BrowserPolicyCommand.h"
#include "cli/JobsCommand.h"
#include "cli/LimitsCommand.h"
#include "cli/PrintersAddCommand.h"
#include "cli/PrintersListCommand.h"
#include "cli/PrintersRemoveCommand.h"
#include "cli/SendCommand.h"
#include "cli/SystemPrintersCommand.h"
#include "cli/TestPageCommand.h"

namespace printagent {

namespace {

template <typename CommandClass>
std::unique_ptr<Command> make() {
  return std::make_unique<CommandClass>();
}

}  // namespace

const std::vector<Commands::Make>& Commands::all() {
  static const std::vector<Make> table = {
      make<PrintersListCommand>,   make<PrintersAddCommand>, make<PrintersRemoveCommand>,
      make<SystemPrintersCommand>, make<AccessCommand>,      make<LimitsCommand>,
      make<SendCommand>,           make<TestPageCommand>,    make<BrowserPolicyCommand>,
      make<JobsCommand>,           make<BrokerCommand>,
  };
  return table;
}

}  // namespace printagent
