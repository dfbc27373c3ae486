// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/AgentOptions.h"
#include "cli/Command.h"

namespace printagent {

/// What print-agent's arguments ask for: the agent itself (print-agent [--headless]
/// [--settings FILE] [--help] [--version]) or one of the commands Commands lists, named by its
/// words and followed by its options. Every command takes --settings FILE and --help; "-h"
/// anywhere asks for help too.
struct CommandLine {
  /// --help or -h was given: show usage() and do nothing else.
  bool help = false;
  /// The command named, its options read and checked; none: the agent, with `agent`.
  std::unique_ptr<Command> command;
  AgentOptions agent;

  /// The command line, or nothing with `error` set for an unknown command or option, a missing
  /// or unusable value or options that the command cannot take together.
  static std::optional<CommandLine> parse(const std::vector<std::string>& arguments,
                                          std::string& error);

  /// The program's own arguments (argv[1] on) parsed; on a bad command line the error and a
  /// pointer to --help go to standard error and nothing is returned (exit status 2).
  static std::optional<CommandLine> fromArguments(int argc, char** argv);

  /// The help text: the agent's and every command's forms, then what each does.
  static std::string usage();
};

}  // namespace printagent
