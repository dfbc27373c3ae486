// SPDX-License-Identifier: Apache-2.0
// print-agent-desktop: the agent with its tray icon and windows. print-agent starts it in its
// own place (exec) when a display is available; it takes the same options.
#include <cstdio>

#include "cli/CommandLine.h"
#include "ui/DesktopAgent.h"

int main(int argc, char** argv) {
  using namespace printagent;
  const auto line = CommandLine::fromArguments(argc, argv);
  if (!line) return 2;
  // Commands (printers, send, ...) and --help/--version belong to print-agent itself.
  if (line->command || line->help || line->agent.version || line->agent.headless) {
    std::fprintf(stderr, "print-agent-desktop only runs the desktop agent; use print-agent.\n");
    return 2;
  }
  return DesktopAgent::run(line->agent, argc, argv);
}
