// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/AccessCommand.h"

#include "cli/CommandSettings.h"
#include "cli/OptionValues.h"
#include "settings/AccessSettings.h"
#include "settings/SettingsStore.h"

namespace printagent {

// Shows or changes who may print. declare() lets the parser fill two optionals, and run() decides
// by them: with both empty it prints the settings in effect, otherwise it stores each one given.
// Showing works on the layered settings and tolerates an unreadable file with a warning, while
// changing needs a readable file and stops with 1 at the first step that fails.
std::vector<std::string_view> AccessCommand::synopsis() const {
  return {
      "access [--only-this-computer|--all-interfaces]\n"
      "[--allowed-origins ORIGIN,...] [--settings FILE]"};
}

std::string_view AccessCommand::description() const {
  return "show or change who may print: --only-this-computer listens on\n"
         "127.0.0.1 and ::1 only (the default), --all-interfaces on every\n"
         "address, so that every host that can reach the port may print\n"
         "(pair it with a firewall rule); --allowed-origins lets only those\n"
         "web sites print\n"
         "(\"\" lets every web site print)";
}

void AccessCommand::declare(ArgumentParser& parser) {
  // Builds the action of either flag. The value is copied into the inner lambda, which runs after
  // this call has returned. Giving the same flag twice is accepted; only the opposite one is an
  // error.
  const auto listen = [this](bool loopback) -> ArgumentParser::FlagAction {
    return [this, loopback]() -> ArgumentParser::Result {
      if (loopbackOnly_ && *loopbackOnly_ != loopback)
        return "--only-this-computer and --all-interfaces exclude each other";
      loopbackOnly_ = loopback;
      return std::nullopt;
    };
  };
  parser.flag("--only-this-computer", listen(true));
  parser.flag("--all-interfaces", listen(false));
  // An empty value is let through because it has a meaning of its own, every web site. run() tests
  // whether the option was given, not whether its list is empty, so an empty list is stored as a
  // change.
  parser.value("--allowed-origins",
               ArgumentParser::convert(allowedOrigins_, OptionValues::origins,
                                       std::string(OptionValues::kOriginsExpected)),
               ArgumentParser::Empty::allowed);
}

int AccessCommand::run(std::FILE* out, std::FILE* err) {
  JsonFileUserDefaults defaults = CommandSettings::open(settingsFile());
  if (!loopbackOnly_ && !allowedOrigins_) {
    if (!defaults.reload())
      std::fprintf(err, "print-agent: warning: the settings file %s is unreadable\n",
                   defaults.path().c_str());
    const LayeredUserDefaults settings = CommandSettings::effective(defaults);
    // As the agent reads it: unusable settings refuse every web page, and say why.
    const AccessSettings access = AccessSettings::read(settings);
    std::fprintf(
        out, "Listening on: %s\n",
        access.loopbackOnly ? "this computer only (127.0.0.1, ::1)" : "all network interfaces");
    // Must come before the list of origins: an empty list there is printed as "all", the opposite
    // of what applies when the settings are unusable.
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
  // A change is written only over a file that could be read, unlike the display above, which goes
  // on after a warning.
  if (!CommandSettings::readForChange(defaults, err)) return 1;
  if (loopbackOnly_ &&
      !CommandSettings::save(defaults, kListenAddressKey,
                             *loopbackOnly_ ? kListenAddressLoopback : kListenAddressAll, err)) {
    return 1;
  }
  if (allowedOrigins_ &&
      !CommandSettings::save(defaults, kAllowedOriginsKey, nlohmann::json(*allowedOrigins_), err)) {
    return 1;
  }
  // Reached only once the changes are saved, so the warning speaks of what is now stored. It
  // leaves the exit status at 0.
  if (loopbackOnly_ && !*loopbackOnly_) {
    std::fprintf(err,
                 "print-agent: warning: every host that can reach port %lld may now print; "
                 "limit it with a firewall rule\n",
                 static_cast<long long>(readServerPort(defaults)));
  }
  return 0;
}

}  // namespace printagent
