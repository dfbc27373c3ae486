// SPDX-License-Identifier: Apache-2.0
#include "cli/CommandLine.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string_view>

#include "cli/Commands.h"
#include "cli/commands/AgentCommand.h"

namespace printagent {

namespace {

// Where a command's description starts, and where later lines of a form or description start.
constexpr std::string_view kIndent = "                   ";

// `text` with each line after the first on a new line indented to kIndent.
std::string indented(std::string_view text) {
  // The result ends in exactly one added newline, so callers append forms and descriptions without
  // adding their own. "a\nb" becomes "a", a newline, kIndent and "b", then the closing newline; an
  // empty text becomes a lone newline.
  std::string lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    if (start > 0) lines += "\n" + std::string(kIndent);
    lines += text.substr(start, end == std::string_view::npos ? end : end - start);
    if (end == std::string_view::npos) return lines + "\n";
    start = end + 1;
  }
}

std::string joined(const std::vector<std::string_view>& words) {
  std::string text;
  for (const auto word : words) text += (text.empty() ? "" : " ") + std::string(word);
  return text;
}

// The command the leading words of `arguments` name; nothing when they name none (the agent).
// A first word that only begins a command's name ("printers") must be followed by the rest.
std::optional<std::unique_ptr<Command>> namedCommand(const std::vector<std::string>& arguments,
                                                     std::string& error) {
  // Two kinds of nothing are told apart here: an engaged optional holding a null pointer means the
  // agent, while an empty optional means failure with `error` set. Callers must test the optional
  // before the pointer.
  if (arguments.empty()) return std::unique_ptr<Command>();
  std::vector<std::string_view> nextWords;
  for (const auto& make : Commands::all()) {
    auto command = make();
    const auto words = command->words();
    if (words.front() != arguments[0]) continue;
    if (words.size() <= arguments.size() &&
        std::equal(words.begin(), words.end(), arguments.begin()))
      return command;
    // A one-word command with this first word would have been returned above, so words[1] exists
    // here. The command itself is destroyed at the end of the pass, so its words must view text
    // that outlives it, such as string literals.
    nextWords.push_back(words[1]);
  }
  // No command starts with this word, as with "--headless", so the arguments are left to the
  // agent's parser to accept or reject.
  if (nextWords.empty()) return std::unique_ptr<Command>();
  if (arguments.size() < 2) {
    error = arguments[0] + " needs ";
    for (std::size_t i = 0; i < nextWords.size(); ++i) {
      // Three possible words a, b and c read "a, b or c".
      if (i > 0) error += i + 1 == nextWords.size() ? " or " : ", ";
      error += nextWords[i];
    }
  } else {
    error = "unknown " + arguments[0] + " command: " + arguments[1];
  }
  return std::nullopt;
}

}  // namespace

std::optional<CommandLine> CommandLine::parse(const std::vector<std::string>& arguments,
                                              std::string& error) {
  auto command = namedCommand(arguments, error);
  if (!command) return std::nullopt;
  CommandLine line;
  line.command = std::move(*command);

  std::optional<std::filesystem::path> settingsFile;
  ArgumentParser parser;
  // The actions store into `line` and `settingsFile`, so both have to stay in place until
  // parser.parse() has run.
  parser.flag("--help", ArgumentParser::set(line.help));
  parser.value("--settings", ArgumentParser::store(settingsFile));
  if (line.command) {
    line.command->declare(parser);
  } else {
    AgentCommand::declare(parser, line.agent);
  }
  // Skips the words already matched: for "printers add" parsing starts at the third argument.
  // namedCommand() matched that many arguments, so the subspan stays in range.
  const std::size_t words = line.command ? line.command->words().size() : 0;
  if (auto failure = parser.parse(std::span(arguments).subspan(words))) {
    error = std::move(*failure);
    return std::nullopt;
  }
  if (!line.command) {
    line.agent.settingsFile = std::move(settingsFile);
    return line;
  }
  line.command->setSettingsFile(std::move(settingsFile));
  // Leaving before check() lets help be shown for a command whose required options were not given.
  if (line.help) return line;
  if (auto failure = line.command->check()) {
    error = std::move(*failure);
    return std::nullopt;
  }
  return line;
}

std::optional<CommandLine> CommandLine::fromArguments(int argc, char** argv) {
  std::string error;
  // Skips the program name in argv[0], so argc must be at least 1.
  auto line = parse(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!line) {
    std::fprintf(stderr, "print-agent: %s\nRun print-agent --help for the usage.\n", error.c_str());
  }
  return line;
}

std::string CommandLine::usage() {
  std::vector<std::unique_ptr<Command>> commands;
  for (const auto& make : Commands::all()) commands.push_back(make());

  // "Usage: print-agent " and the prefix of the commands' forms below are both 19 characters wide,
  // like kIndent, which lines up a form's later lines under its first.
  std::string text = "Usage: print-agent " + indented(AgentCommand::synopsis());
  for (const auto& command : commands) {
    for (const auto form : command->synopsis()) text += "       print-agent " + indented(form);
  }
  text += AgentCommand::description();
  text += "Commands (a running agent applies the settings they change at once):\n";
  for (const auto& command : commands) {
    std::string name = "  " + joined(command->words());
    // "  printers add" has 14 characters and is filled up to the 19 of kIndent. A name too long
    // for the column still gets two spaces, which moves its description to the right.
    name.resize(std::max(name.size() + 2, kIndent.size()), ' ');
    text += name + indented(command->description());
  }
  return text + "Exit status 2: a bad command line.\n";
}

}  // namespace printagent
