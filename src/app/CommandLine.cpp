/*
 * Reads the arguments from left to right into a set of options and stops at the first one it
 * cannot accept. Nothing is acted on while parsing, so an unknown option after --help still makes
 * the whole parse fail.
 */
#include "app/CommandLine.h"

namespace printagent {

std::optional<CommandLine> CommandLine::parse(const std::vector<std::string>& arguments,
                                              std::string& error) {
  CommandLine options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--headless") {
      options.headless = true;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else if (argument == "--settings") {
      if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
        error = "--settings needs a FILE";
        return std::nullopt;
      }
      // The increment steps over FILE, so the loop does not read it as an option; a repeated
      // --settings replaces the earlier one.
      options.settingsFile = arguments[++i];
    } else if (argument.rfind("--settings=", 0) == 0 && argument.size() > 11) {
      // 11 is the length of "--settings=". With nothing after the sign, the argument falls through
      // to the unknown-option error.
      options.settingsFile = argument.substr(11);
    } else {
      error = "unknown option: " + argument;
      return std::nullopt;
    }
  }
  return options;
}

const char* CommandLine::usage() {
  return "Usage: print-agent [--headless] [--settings FILE] [--help] [--version]\n"
         "Runs the agent with a tray icon when a display is available, else headless. While an\n"
         "agent runs for the same settings, starting another opens its Settings window.\n"
         "  --headless       run the print server without a user interface; the status line\n"
         "                   and notifications are printed on standard output\n"
         "  --settings FILE  keep the settings in FILE instead of the default location\n"
         "  --help           show this text\n"
         "  --version        show the version\n";
}

}  // namespace printagent
