// SPDX-License-Identifier: Apache-2.0
#include "cli/LimitsCommand.h"

#include "cli/CommandSettings.h"
#include "settings/SettingsStore.h"

namespace printagent {

// Shows the page limit in force when no new one is given, and otherwise stores the new one in the
// settings file. Showing goes on with a warning if the file is unreadable, whereas storing stops
// with status 1 so that the file's contents are not overwritten.
int LimitsCommand::run(const CommandLine& options, std::FILE* out, std::FILE* err) {
  JsonFileUserDefaults defaults = CommandSettings::open(options);
  if (!options.maxPages) {
    if (!defaults.reload())
      std::fprintf(err, "print-agent: warning: the settings file %s is unreadable\n",
                   defaults.path().c_str());
    std::fprintf(out, "Most pages per document: %lld\n",
                 static_cast<long long>(readMaxPages(CommandSettings::effective(defaults))));
    return 0;
  }
  if (!CommandSettings::readForChange(defaults, err)) return 1;
  if (!CommandSettings::save(defaults, kMaxPagesKey, *options.maxPages, err)) return 1;
  return 0;
}

}  // namespace printagent
