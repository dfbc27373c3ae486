// SPDX-License-Identifier: Apache-2.0
#include "cli/BrokerCommand.h"

#include "cli/CommandSettings.h"
#include "settings/BrokerSettings.h"

namespace printagent {

namespace {

// Shows, stores or removes the broker connection. Without a URL or the off option, run hands over
// to show, which prints the effective settings, any problem with them and the agent's last status.
// To store, run builds fresh settings from the command line, makes file paths absolute, checks the
// result and only then saves it.
int show(JsonFileUserDefaults& defaults, std::FILE* out, std::FILE* err) {
  if (!defaults.reload()) {
    std::fprintf(err, "print-agent: warning: the settings file %s is unreadable\n",
                 defaults.path().c_str());
  }
  const LayeredUserDefaults effective = CommandSettings::effective(defaults);
  const auto settings = readBrokerSettings(effective);
  if (!settings) {
    std::fprintf(out, "Broker: none (jobs come from web pages only)\n");
    return 0;
  }
  std::fprintf(out, "Broker: %s\nStation: %s\nTopics: %s/%s/...\n", settings->url.c_str(),
               settings->station.c_str(), settings->topicPrefix.c_str(), settings->station.c_str());
  if (!settings->username.empty()) {
    std::fprintf(out, "User: %s (password in %s)\n", settings->username.c_str(),
                 settings->passwordFile.c_str());
  }
  if (!settings->certificateFile.empty()) {
    std::fprintf(out, "Client certificate: %s (key in %s)\n", settings->certificateFile.c_str(),
                 settings->keyFile.c_str());
  }
  if (!settings->caFile.empty()) std::fprintf(out, "Trusted CA: %s\n", settings->caFile.c_str());
  // A locked key means the printed values come from the administrator's settings, not the user's
  // own.
  if (effective.isLocked(kBrokerKey)) std::fprintf(out, "Set by the administrator\n");
  // A problem is reported as part of the output and does not change the return value of 0.
  if (const auto problem = brokerSettingsProblem(*settings)) {
    std::fprintf(out, "Problem: %s\n", problem->c_str());
  }
  // The status is read from a file next to the settings file, so it follows the settings path in
  // use; no status reads as no agent running.
  const auto status = readBrokerStatus(brokerStatusFileBeside(defaults.path()));
  std::fprintf(out, "Status: %s\n", status ? status->c_str() : "no agent running");
  return 0;
}

}  // namespace

int BrokerCommand::run(const CommandLine& options, std::FILE* out, std::FILE* err) {
  JsonFileUserDefaults defaults = CommandSettings::open(options);
  const CommandLine::BrokerOptions& broker = options.broker;
  if (!broker.off && !options.url) return show(defaults, out, err);
  if (!CommandSettings::readForChange(defaults, err)) return 1;
  // Off is tested before the URL is used, so it wins when both are given.
  if (broker.off) {
    return CommandSettings::save(defaults, kBrokerKey, nullptr, err) ? 0 : 1;
  }
  // Nothing is carried over from the stored broker: an option left out becomes empty, even if it
  // was set before.
  BrokerSettings settings;
  settings.url = *options.url;
  settings.station = broker.station.value_or("");
  settings.username = broker.username.value_or("");
  settings.passwordFile = broker.passwordFile.value_or("");
  settings.certificateFile = broker.certificateFile.value_or("");
  settings.keyFile = broker.keyFile.value_or("");
  settings.caFile = broker.caFile.value_or("");
  // Assigned only when given, so that BrokerSettings keeps its own initial prefix otherwise.
  if (broker.topicPrefix) settings.topicPrefix = *broker.topicPrefix;
  // Files are stored as absolute paths: the agent may start in another folder.
  for (auto* file :
       {&settings.passwordFile, &settings.certificateFile, &settings.keyFile, &settings.caFile}) {
    // Empty means not given and must stay so, as show tests for it. Run in /home/me, "pass.txt"
    // becomes "/home/me/pass.txt".
    if (!file->empty()) *file = std::filesystem::absolute(*file);
  }
  // Checked after the paths are final, and before saving, so refused settings leave the stored
  // ones in place.
  if (const auto problem = brokerSettingsProblem(settings)) {
    std::fprintf(err, "print-agent: %s\n", problem->c_str());
    return 1;
  }
  return CommandSettings::save(defaults, kBrokerKey, encodeBrokerSettings(settings), err) ? 0 : 1;
}

}  // namespace printagent
