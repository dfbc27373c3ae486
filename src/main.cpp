#include <cstdio>
#include <string>
#include <vector>

#include "app/BundleInfo.h"
#include "app/CommandLine.h"
#include "app/HeadlessAgent.h"

int main(int argc, char** argv) {
  using namespace printagent;
  std::string error;
  const auto options = CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    std::fprintf(stderr, "print-agent: %s\n%s", error.c_str(), CommandLine::usage());
    return 2;
  }
  if (options->help) {
    std::fputs(CommandLine::usage(), stdout);
    return 0;
  }
  if (options->version) {
    const BundleInfo bundle = BundleInfo::mainBundle();
    std::printf("%s %s\n", bundle.stringForKey("CFBundleName").value_or("Print Agent").c_str(),
                bundle.stringForKey("CFBundleShortVersionString").value_or("unknown").c_str());
    return 0;
  }
  // Until the desktop UI exists, every start runs headless.
  return HeadlessAgent::run(*options);
}
