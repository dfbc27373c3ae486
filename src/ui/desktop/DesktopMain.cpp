// SPDX-License-Identifier: Apache-2.0
// print-agent-desktop: the agent with its tray icon and windows. print-agent starts it in its
// own place (exec) when a display is available; it takes the same options.
#include <cstdio>

#include "cli/CommandLine.h"
#include "ui/DesktopAgent.h"

int main(int argc, char** argv) {
  using namespace printagent;
  const auto options = CommandLine::fromArguments(argc, argv);
  if (!options) return 2;
  // Commands (printers, send, ...) and --help/--version belong to print-agent itself.
  if (options->command != CommandLine::Command::agent || options->help || options->version ||
      options->headless) {
    std::fprintf(stderr, "print-agent-desktop only runs the desktop agent; use print-agent.\n");
    return 2;
  }
  return DesktopAgent::run(*options, argc, argv);
}
