// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/LimitsCommand.h"

#include "cli/CommandSettings.h"
#include "cli/OptionValues.h"
#include "settings/SettingsStore.h"

namespace printagent {

// Shows or stores the highest number of pages a document may have. Whether --max-pages was given
// decides the path in run(): without it the effective limit is printed, with it the settings are
// read and the one key is saved.
std::vector<std::string_view> LimitsCommand::synopsis() const {
  return {"limits [--max-pages N] [--settings FILE]"};
}

std::string_view LimitsCommand::description() const {
  return "show or change the limits on documents: --max-pages N refuses\n"
         "documents of more than N pages (default 10000)";
}

void LimitsCommand::declare(ArgumentParser& parser) {
  parser.value("--max-pages", ArgumentParser::convert(maxPages_, OptionValues::count,
                                                      "a whole number of at least 1"));
}

int LimitsCommand::run(std::FILE* out, std::FILE* err) {
  JsonFileUserDefaults defaults = CommandSettings::open(settingsFile());
  if (!maxPages_) {
    // An unreadable file only causes a warning here; a limit is still printed and the result stays
    // 0.
    if (!defaults.reload())
      std::fprintf(err, "print-agent: warning: the settings file %s is unreadable\n",
                   defaults.path().c_str());
    std::fprintf(out, "Most pages per document: %lld\n",
                 static_cast<long long>(readMaxPages(CommandSettings::effective(defaults))));
    return 0;
  }
  // Unlike showing, changing stops with 1 when the settings cannot be read, before anything is
  // saved.
  if (!CommandSettings::readForChange(defaults, err)) return 1;
  if (!CommandSettings::save(defaults, kMaxPagesKey, *maxPages_, err)) return 1;
  return 0;
}

}  // namespace printagent
