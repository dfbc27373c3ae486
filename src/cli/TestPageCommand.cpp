// SPDX-License-Identifier: Apache-2.0
#include "cli/TestPageCommand.h"

#include "cli/SendCommand.h"

#include <algorithm>
#include <string>

#include "platform/CanonicalText.h"
#include "printing/pdf/TestPage.h"
#include "settings/JsonFileUserDefaults.h"
#include "settings/SettingsStore.h"

namespace printagent {

// Prints a test page for one configured printer by sending it as an ordinary job to the agent. The
// settings file yields the printer record, the record yields the page content, and the content
// yields a PDF, which SendCommand::sendJob() delivers. The port is settled first, so an unusable
// one returns 2 even when the printer is missing too; a missing printer or a page that cannot be
// made returns 1. After that the exit status is the one sendJob() returns.
int TestPageCommand::run(const CommandLine& options, std::FILE* out, std::FILE* err) {
  const JsonFileUserDefaults defaults(
      options.settingsFile.value_or(JsonFileUserDefaults::defaultPath()));
  const auto port = SendCommand::agentPort(options, err);
  if (!port) return 2;

  // The record the agent's registry takes for the type: the first of canonically equal ones.
  const std::string& type = options.printer.type;
  const auto printers = decodeStoredPrinters(defaults.objectForKey(kPrintersKey));
  const auto printer = std::find_if(
      printers.begin(), printers.end(),
      [&](const SettingsPrinter& entry) { return canonicallyEqual(entry.type, type); });
  if (printer == printers.end()) {
    std::fprintf(err, "print-agent: no printer of type \"%s\" is configured in %s\n", type.c_str(),
                 defaults.path().c_str());
    return 1;
  }
  // May still be empty when the content was found but build() gave no PDF; the message then falls
  // back to a general text.
  std::string reason;
  const auto content = TestPage::contentFor(*printer, reason);
  const auto pdf = content ? TestPage::build(*content) : std::nullopt;
  if (!pdf) {
    std::fprintf(err, "print-agent: no test page for \"%s\": %s\n", type.c_str(),
                 reason.empty() ? "it could not be made" : reason.c_str());
    return 1;
  }
  // The job carries the type as typed on the command line, not the spelling stored in the record.
  return SendCommand::sendJob(options, *port, type, TestPage::kTitle, *pdf, out, err);
}

}  // namespace printagent
