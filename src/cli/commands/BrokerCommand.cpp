// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/BrokerCommand.h"

#include "cli/CommandSettings.h"
#include "settings/BrokerSettings.h"

namespace printagent {

namespace {

// Shows, stores or removes the connection to the MQTT broker. The parser fills the optionals,
// check() rejects combinations that make no sense, and run() relies on that: it shows the setting
// when neither --off nor --url was given, and otherwise changes the file. A new connection is
// assembled in a BrokerSettings, its paths made absolute, and then tested as a whole before
// anything is saved. Showing runs the same test but only reports the problem, and returns 0 either
// way.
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
  if (effective.isLocked(kBrokerKey)) std::fprintf(out, "Set by the administrator\n");
  if (const auto problem = brokerSettingsProblem(*settings)) {
    std::fprintf(out, "Problem: %s\n", problem->c_str());
  }
  const auto status = readBrokerStatus(brokerStatusFileBeside(defaults.path()));
  std::fprintf(out, "Status: %s\n", status ? status->c_str() : "no agent running");
  return 0;
}

}  // namespace

std::vector<std::string_view> BrokerCommand::synopsis() const {
  return {
      "broker [--url mqtt[s]://HOST[:PORT] --station NAME\n"
      "[--username USER --password-file FILE] [--cert FILE --key FILE]\n"
      "[--ca FILE] [--topic-prefix PREFIX] | --off] [--settings FILE]"};
}

std::string_view BrokerCommand::description() const {
  return "show or change the connection to an MQTT 5 broker, through which\n"
         "servers send jobs to this station (topics PREFIX/NAME/...,\n"
         "prefix print-agent); the password and the key are read from\n"
         "files only their owner may read (chmod 600); --off removes it;\n"
         "without options: the setting and the running agent's connection";
}

void BrokerCommand::declare(ArgumentParser& parser) {
  using Parser = ArgumentParser;
  // An empty URL is passed on so that check() can answer it with the message about what a
  // connection needs.
  parser.value("--url", Parser::store(url_), Parser::Empty::allowed);
  parser.value("--station", Parser::store(station_));
  parser.value("--username", Parser::store(username_));
  parser.value("--password-file", Parser::store(passwordFile_));
  parser.value("--cert", Parser::store(certificateFile_));
  parser.value("--key", Parser::store(keyFile_));
  parser.value("--ca", Parser::store(caFile_));
  parser.value("--topic-prefix", Parser::store(topicPrefix_));
  parser.flag("--off", Parser::set(off_));
}

// Any connection option makes this a request to store one, so --ca alone is refused for want of
// --url and --station. No options at all pass, as does --off by itself.
ArgumentParser::Result BrokerCommand::check() {
  const bool connection = url_ || station_ || username_ || passwordFile_ || certificateFile_ ||
                          keyFile_ || caFile_ || topicPrefix_;
  if (off_ && connection) return "--off excludes the other broker options";
  if (connection && (!url_ || url_->empty() || !station_))
    return "broker needs --url and --station";
  return std::nullopt;
}

int BrokerCommand::run(std::FILE* out, std::FILE* err) {
  JsonFileUserDefaults defaults = CommandSettings::open(settingsFile());
  // Testing the URL is enough: check() has refused every other connection option without it.
  if (!off_ && !url_) return show(defaults, out, err);
  if (!CommandSettings::readForChange(defaults, err)) return 1;
  // Handled before the settings are assembled, since no URL is present in this case. A null is
  // saved in place of the connection.
  if (off_) {
    return CommandSettings::save(defaults, kBrokerKey, nullptr, err) ? 0 : 1;
  }
  // Built from this command line alone: an option left out is not carried over from the stored
  // connection, so changing one value means giving the others again.
  BrokerSettings settings;
  settings.url = *url_;
  settings.station = station_.value_or("");
  settings.username = username_.value_or("");
  settings.passwordFile = passwordFile_.value_or("");
  settings.certificateFile = certificateFile_.value_or("");
  settings.keyFile = keyFile_.value_or("");
  settings.caFile = caFile_.value_or("");
  // Assigned only when given, so that the default BrokerSettings starts with stays in force.
  if (topicPrefix_) settings.topicPrefix = *topicPrefix_;
  // Files are stored as absolute paths: the agent may start in another folder.
  for (auto* file :
       {&settings.passwordFile, &settings.certificateFile, &settings.keyFile, &settings.caFile}) {
    // An empty path means the option was not given and has to stay empty, as show() tests for
    // that. With the command run in /home/me, "broker.key" becomes "/home/me/broker.key".
    if (!file->empty()) *file = std::filesystem::absolute(*file);
  }
  // The test sees the absolute paths, the same ones that are stored, and a problem leaves the file
  // as it was.
  if (const auto problem = brokerSettingsProblem(settings)) {
    std::fprintf(err, "print-agent: %s\n", problem->c_str());
    return 1;
  }
  return CommandSettings::save(defaults, kBrokerKey, encodeBrokerSettings(settings), err) ? 0 : 1;
}

}  // namespace printagent
