// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/AgentCommand.h"

namespace printagent {

// Supplies the command line of the agent itself: two flags bound to fields of the caller's
// AgentOptions, and the fixed texts the help shows for them.
void AgentCommand::declare(ArgumentParser& parser, AgentOptions& options) {
  parser.flag("--headless", ArgumentParser::set(options.headless));
  parser.flag("--version", ArgumentParser::set(options.version));
}

std::string_view AgentCommand::synopsis() {
  return "[--headless] [--settings FILE] [--help] [--version]";
}

// Also describes --settings and --help, which declare() does not add, so a changed option has to
// be kept in step here and in synopsis() by hand.
std::string_view AgentCommand::description() {
  return "Runs the agent with a tray icon when a display is available, else headless. While an\n"
         "agent runs for the same settings, starting another opens its Settings window.\n"
         "  --headless       run the print server without a user interface; the status line\n"
         "                   and notifications are printed on standard output\n"
         "  --settings FILE  keep the settings in FILE instead of the default location\n"
         "  --help           show this text\n"
         "  --version        show the version\n";
}

}  // namespace printagent
