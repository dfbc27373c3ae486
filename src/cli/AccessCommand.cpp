// SPDX-License-Identifier: Apache-2.0
#include "cli/AccessCommand.h"

#include "cli/CommandSettings.h"
#include "settings/AccessSettings.h"
#include "settings/SettingsStore.h"

namespace printagent {

// Reports or changes who may print, depending on whether the command line carries a new listening
// address or origin list. With neither, it reads the effective settings, prints them and returns 0
// even if the file was unreadable. Otherwise it reads the stored settings first, saves each value
// given, and stops with 1 at the first failure.
int AccessCommand::run(const CommandLine& options, std::FILE* out, std::FILE* err) {
  JsonFileUserDefaults defaults = CommandSettings::open(options);
  if (!options.loopbackOnly && !options.allowedOrigins) {
    if (!defaults.reload())
      std::fprintf(err, "print-agent: warning: the settings file %s is unreadable\n",
                   defaults.path().c_str());
    const LayeredUserDefaults settings = CommandSettings::effective(defaults);
    // As the agent reads it: unusable settings refuse every web page, and say why.
    const AccessSettings access = AccessSettings::read(settings);
    std::fprintf(
        out, "Listening on: %s\n",
        access.loopbackOnly ? "this computer only (127.0.0.1, ::1)" : "all network interfaces");
    // This test must come before the origin list is printed, because an empty list below reads as
    // "all".
    if (access.refusesWebPages()) {
      std::fprintf(out, "Web sites that may print: none, every web page is refused because:\n");
      for (const auto& problem : access.problems) std::fprintf(out, "  %s\n", problem.c_str());
      return 0;
    }
    const auto& origins = access.allowedOrigins;
    std::fprintf(out, "Web sites that may print: %s\n", origins.empty() ? "all" : "");
    for (const auto& origin : origins) std::fprintf(out, "  %s\n", origin.c_str());
    return 0;
  }
  if (!CommandSettings::readForChange(defaults, err)) return 1;
  // The first test asks whether an address was given at all, the dereference which one: a stored
  // false selects all interfaces.
  if (options.loopbackOnly &&
      !CommandSettings::save(defaults, kListenAddressKey,
                             *options.loopbackOnly ? kListenAddressLoopback : kListenAddressAll,
                             err)) {
    return 1;
  }
  // The address has already been saved by now, so a failure here returns 1 with that change made.
  if (options.allowedOrigins &&
      !CommandSettings::save(defaults, kAllowedOriginsKey, nlohmann::json(*options.allowedOrigins),
                             err)) {
    return 1;
  }
  // Reached only once the saves succeeded, so the warning describes settings that are stored.
  if (options.loopbackOnly && !*options.loopbackOnly) {
    std::fprintf(err,
                 "print-agent: warning: every host that can reach port %lld may now print; "
                 "limit it with a firewall rule\n",
                 static_cast<long long>(readServerPort(defaults)));
  }
  return 0;
}

}  // namespace printagent
