// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/PrintersRemoveCommand.h"

#include "cli/CommandSettings.h"
#include "platform/CanonicalText.h"
#include "settings/SettingsStore.h"

namespace printagent {

// Deletes stored printers by type: run() opens the settings, decodes the list, erases the matches
// and saves the rest re-encoded. When the settings cannot be read or nothing matches, it returns 1
// before saving.
std::vector<std::string_view> PrintersRemoveCommand::synopsis() const {
  return {"printers remove --type TYPE [--settings FILE]"};
}

std::string_view PrintersRemoveCommand::description() const {
  return "remove the printer of TYPE";
}

void PrintersRemoveCommand::declare(ArgumentParser& parser) {
  parser.value("--type", ArgumentParser::store(type_));
}

ArgumentParser::Result PrintersRemoveCommand::check() {
  if (type_.empty()) return "--type is required";
  return std::nullopt;
}

int PrintersRemoveCommand::run(std::FILE*, std::FILE* err) {
  JsonFileUserDefaults defaults = CommandSettings::open(settingsFile());
  if (!CommandSettings::readForChange(defaults, err)) return 1;
  auto printers = decodeStoredPrinters(defaults.objectForKey(kPrintersKey));
  // Erases every canonically equal record, not just the first; a duplicate left behind would
  // otherwise become the printer of that type.
  const auto removed = std::erase_if(printers, [&](const SettingsPrinter& printer) {
    return canonicallyEqual(printer.type, type_);
  });
  if (removed == 0) {
    std::fprintf(err, "print-agent: no printer of type \"%s\" is configured\n", type_.c_str());
    return 1;
  }
  // The whole list under the key is replaced, so `printers` must still hold every record that is
  // to stay.
  return CommandSettings::save(defaults, kPrintersKey, encodeStoredPrinters(printers), err) ? 0 : 1;
}

}  // namespace printagent
