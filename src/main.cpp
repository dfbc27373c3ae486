// SPDX-License-Identifier: Apache-2.0
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/BundleInfo.h"
#include "app/HeadlessAgent.h"
#include "cli/CommandLine.h"

namespace {

bool environmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

/// Whether a display server can be reached: DISPLAY or WAYLAND_DISPLAY is set, or
/// QT_QPA_PLATFORM names a platform that needs none.
bool displayAvailable() {
  if (environmentSet("DISPLAY") || environmentSet("WAYLAND_DISPLAY")) return true;
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  return platform != nullptr &&
         (std::strcmp(platform, "offscreen") == 0 || std::strcmp(platform, "minimal") == 0);
}

/// Replaces this process with the desktop agent beside this binary, with the same arguments.
/// Returns only when that fails, with the reason.
std::string runDesktopAgent(char** argv) {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return error.message();
  const std::string desktop = (self.parent_path() / "print-agent-desktop").string();
  ::execv(desktop.c_str(), argv);
  return desktop + ": " + std::strerror(errno);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace printagent;
  const auto line = CommandLine::fromArguments(argc, argv);
  if (!line) return 2;
  if (line->help) {
    std::fputs(CommandLine::usage().c_str(), stdout);
    return 0;
  }
  if (line->command) return line->command->run(stdout, stderr);
  const AgentOptions& options = line->agent;
  if (options.version) {
    const BundleInfo bundle = BundleInfo::mainBundle();
    std::printf("%s %s\n", bundle.stringForKey("CFBundleName").value_or("Print Agent").c_str(),
                bundle.stringForKey("CFBundleShortVersionString").value_or("unknown").c_str());
    return 0;
  }
  // The headless agent loads no Qt library; the desktop agent is a program of its own.
  if (options.headless) return HeadlessAgent::run(options);
  if (!displayAvailable()) {
    std::fputs(
        "print-agent: no display (DISPLAY and WAYLAND_DISPLAY are not set); running "
        "headless\n",
        stderr);
    return HeadlessAgent::run(options);
  }
  const std::string failure = runDesktopAgent(argv);
  std::fprintf(stderr, "print-agent: cannot start the desktop agent (%s); running headless\n",
               failure.c_str());
  return HeadlessAgent::run(options);
}
