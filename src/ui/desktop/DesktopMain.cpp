// print-agent-desktop: the agent with its tray icon and windows. print-agent starts it in its
// own place (exec) when a display is available; it takes the same options.
#include <cstdio>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "ui/DesktopAgent.h"

int main(int argc, char** argv) {
  using namespace printagent;
  std::string error;
  const auto options = CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    std::fprintf(stderr, "print-agent: %s\n%s", error.c_str(), CommandLine::usage());
    return 2;
  }
  return DesktopAgent::run(*options, argc, argv);
}
