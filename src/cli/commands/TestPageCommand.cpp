// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/TestPageCommand.h"

#include <algorithm>
#include <string>

#include "platform/CanonicalText.h"
#include "printing/pdf/TestPage.h"
#include "settings/JsonFileUserDefaults.h"
#include "settings/SettingsStore.h"

namespace printagent {

// Makes a test page for one configured printer and hands it to SendCommand::sendJob(), which sends
// it and decides the exit status. run() first settles the port, then finds the printer's record in
// the settings, then builds the PDF from it. Each step returns early with its own message, so
// nothing is sent unless all of them succeed.
std::vector<std::string_view> TestPageCommand::synopsis() const {
  return {
      "test-page --type TYPE [--origin ORIGIN] [--host HOST]\n"
      "[--port PORT] [--settings FILE]"};
}

std::string_view TestPageCommand::description() const {
  return "send the test page of the printer of TYPE (its paper, margins\n"
         "and a ruler on the edges of the printable area) to the agent as\n"
         "one job of TYPE, as send does; exit status as for send, and 1\n"
         "when the settings configure no printer of TYPE";
}

void TestPageCommand::declare(ArgumentParser& parser) {
  parser.value("--type", ArgumentParser::store(type_));
  SendCommand::declareDelivery(parser, delivery_);
}

ArgumentParser::Result TestPageCommand::check() {
  if (type_.empty()) return "--type is required";
  return std::nullopt;
}

int TestPageCommand::run(std::FILE* out, std::FILE* err) {
  // The page is built from the settings read here, even when --host sends it to an agent on
  // another machine.
  const JsonFileUserDefaults defaults(settingsFile().value_or(JsonFileUserDefaults::defaultPath()));
  const auto port = SendCommand::agentPort(delivery_, settingsFile(), err);
  if (!port) return 2;

  // The record the agent's registry takes for the type: the first of canonically equal ones.
  const std::string& type = type_;
  const auto printers = decodeStoredPrinters(defaults.objectForKey(kPrintersKey));
  const auto printer = std::find_if(
      printers.begin(), printers.end(),
      [&](const SettingsPrinter& entry) { return canonicallyEqual(entry.type, type); });
  if (printer == printers.end()) {
    std::fprintf(err, "print-agent: no printer of type \"%s\" is configured in %s\n", type.c_str(),
                 defaults.path().c_str());
    return 1;
  }
  std::string reason;
  const auto content = TestPage::contentFor(*printer, reason);
  // Only contentFor() is given `reason`; when build() is what fails, `reason` may be empty and the
  // message below falls back to a general text.
  const auto pdf = content ? TestPage::build(*content) : std::nullopt;
  if (!pdf) {
    std::fprintf(err, "print-agent: no test page for \"%s\": %s\n", type.c_str(),
                 reason.empty() ? "it could not be made" : reason.c_str());
    return 1;
  }
  // declareDelivery() offers no --wait, --copies or --sides, so delivery_ keeps their defaults and
  // these do not steer the page to the job endpoint.
  return SendCommand::sendJob(delivery_, *port, type, TestPage::kTitle, *pdf, out, err);
}

}  // namespace printagent
