// SPDX-License-Identifier: Apache-2.0
#include "cli/TestPageCommand.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/WebSocketJobClient.h"
#include "platform/Base64.h"
#include "platform/CanonicalText.h"
#include "printing/TestPage.h"
#include "settings/JsonFileUserDefaults.h"
#include "settings/SettingsStore.h"

namespace printagent {

namespace {

constexpr std::chrono::seconds kExchangeTimeout{60};

}  // namespace

int TestPageCommand::run(const CommandLine& options, std::FILE* out, std::FILE* err) {
  const JsonFileUserDefaults defaults(
      options.settingsFile.value_or(JsonFileUserDefaults::defaultPath()));
  std::uint16_t port = 0;
  if (options.port) {
    port = *options.port;
  } else {
    const std::int64_t stored = readServerPort(defaults);
    if (stored < 1 || stored > 65535) {
      std::fprintf(err, "print-agent: the settings hold port %lld; give --port\n",
                   static_cast<long long>(stored));
      return 2;
    }
    port = static_cast<std::uint16_t>(stored);
  }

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
  std::string reason;
  const auto content = TestPage::contentFor(*printer, reason);
  const auto pdf = content ? TestPage::build(*content) : std::nullopt;
  if (!pdf) {
    std::fprintf(err, "print-agent: no test page for \"%s\": %s\n", type.c_str(),
                 reason.empty() ? "it could not be made" : reason.c_str());
    return 1;
  }
  std::string message;
  try {
    message =
        nlohmann::json{
            {"type", type}, {"url", TestPage::kTitle}, {"fileContent", encodeBase64(*pdf)}}
            .dump();
  } catch (const nlohmann::json::exception&) {
    std::fputs("print-agent: --type must be UTF-8 text\n", err);
    return 2;
  }

  const auto result = WebSocketJobClient::exchange(options.host, port, std::move(message),
                                                   options.origin, kExchangeTimeout);
  using Outcome = WebSocketJobClient::Result::Outcome;
  if (result.outcome == Outcome::refused) {
    std::fputs(
        "print-agent: refused: the agent does not let this web site print; give an allowed one "
        "with --origin (see print-agent access)\n",
        err);
    return 1;
  }
  if (result.outcome != Outcome::replied) {
    std::fprintf(err, "print-agent: %s\n", result.text.c_str());
    return result.outcome == Outcome::unreachable ? 3 : 1;
  }
  std::fprintf(out, "%s\n", result.text.c_str());
  const auto reply = nlohmann::json::parse(result.text, nullptr, /*allow_exceptions=*/false);
  const bool success = reply.is_object() && reply.contains("status") &&
                       reply["status"].is_number_integer() && reply["status"] == 0;
  return success ? 0 : 1;
}

}  // namespace printagent
