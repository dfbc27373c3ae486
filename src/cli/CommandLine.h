// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "settings/SettingsPrinter.h"

namespace printagent {

/// print-agent [--headless] [--settings FILE] [--help] [--version], or one of the commands
/// "printers list|add|remove", "system-printers", "access", "limits", "send", "test-page",
/// "browser-policy", "jobs" and "broker" with their options.
struct CommandLine {
  enum class Command {
    agent,
    printersList,
    printersAdd,
    printersRemove,
    systemPrinters,
    access,
    limits,
    send,
    testPage,
    browserPolicy,
    jobs,
    broker
  };

  Command command = Command::agent;
  bool headless = false;
  bool help = false;
  bool version = false;
  /// The settings file; absent: the default path.
  std::optional<std::filesystem::path> settingsFile;

  /// printers add: the printer to store (--raw sets `raw`, which excludes paper, orientation
  /// and margins); printers remove, send and test-page: only `type` is set.
  SettingsPrinter printer;

  /// send: the PDF file, the job's url (absent: the file's name); send and test-page: where the
  /// agent listens (absent port: the one in the settings).
  std::filesystem::path file;
  std::optional<std::string> url;
  std::string host = "127.0.0.1";
  std::optional<std::uint16_t> port;
  /// send: the Origin header to send, as a page of that web site would; absent: none.
  std::optional<std::string> origin;
  /// send: follow the job to its end (the job endpoint), and the job's options; any of them
  /// sends through the job endpoint instead of /printer.
  bool wait = false;
  std::optional<int> copies;
  std::optional<std::string> sides;

  /// access: the changes asked for; none given shows the current settings.
  std::optional<bool> loopbackOnly;
  std::optional<std::vector<std::string>> allowedOrigins;

  /// limits: the most pages per document to store; absent shows the current limits.
  std::optional<std::int64_t> maxPages;

  /// browser-policy: the web sites to allow (absent: the allowed web sites of the
  /// administrator's settings, under those of settingsFile when given), or removePolicy to take
  /// out what the command added; policyRoot is the folder the browsers' /etc and /usr paths are
  /// taken under.
  std::optional<std::vector<std::string>> policyOrigins;
  bool removePolicy = false;
  std::filesystem::path policyRoot = "/";

  /// jobs: print the recent jobs as a JSON array instead of lines.
  bool json = false;

  /// broker: the connection to store (with `url`), or `off` to remove it; nothing given shows
  /// the setting and the running agent's connection.
  struct BrokerOptions {
    std::optional<std::string> station, username, passwordFile, certificateFile, keyFile, caFile,
        topicPrefix;
    bool off = false;
  };
  BrokerOptions broker;

  /// The options, or nothing with `error` set for an unknown command or option, a missing or
  /// unusable value (lengths must be finite, paper sizes above 0, margins 0 or more).
  static std::optional<CommandLine> parse(const std::vector<std::string>& arguments,
                                          std::string& error);

  /// The program's own arguments (argv[1] on) parsed; on a bad command line the error and a
  /// pointer to --help go to standard error and nothing is returned (exit status 2).
  static std::optional<CommandLine> fromArguments(int argc, char** argv);

  /// The help text of every command.
  static const char* usage();
};

}  // namespace printagent
