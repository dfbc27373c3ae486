// SPDX-License-Identifier: Apache-2.0
#include "cli/Commands.h"

#include "cli/AccessCommand.h"
#include "cli/BrokerCommand.h"
#include "cli/BrowserPolicyCommand.h"
#include "cli/JobsCommand.h"
#include "cli/LimitsCommand.h"
#include "cli/PrintersCommand.h"
#include "cli/SendCommand.h"
#include "cli/SystemPrintersCommand.h"
#include "cli/TestPageCommand.h"

namespace printagent {

int Commands::run(const CommandLine& options, std::FILE* out, std::FILE* err) {
  using Command = CommandLine::Command;
  switch (options.command) {
    case Command::printersList:
    case Command::printersAdd:
    case Command::printersRemove:
      return PrintersCommand::run(options, out, err);
    case Command::systemPrinters:
      return SystemPrintersCommand::run(out, err);
    case Command::access:
      return AccessCommand::run(options, out, err);
    case Command::limits:
      return LimitsCommand::run(options, out, err);
    case Command::send:
      return SendCommand::run(options, out, err);
    case Command::testPage:
      return TestPageCommand::run(options, out, err);
    case Command::browserPolicy:
      return BrowserPolicyCommand::run(options, out, err);
    case Command::jobs:
      return JobsCommand::run(options, out, err);
    case Command::broker:
      return BrokerCommand::run(options, out, err);
    case Command::agent:
      break;
  }
  return 2;
}

}  // namespace printagent
