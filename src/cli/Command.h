// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/ArgumentParser.h"

namespace printagent {

/// One command of print-agent ("printers add", "send", ...): the words that name it, its part of
/// the help text, its options and their checks, and what it does. Each command keeps its
/// options in members of its own; Commands lists them all.
class Command {
 public:
  virtual ~Command() = default;

  /// The words that name it on the command line: {"printers", "add"}.
  virtual std::vector<std::string_view> words() const = 0;
  /// Its forms in the usage, each following "print-agent "; a form's later lines follow a
  /// newline and are indented by the usage.
  virtual std::vector<std::string_view> synopsis() const = 0;
  /// Its paragraph in the list of commands; lines after the first are indented by the list.
  virtual std::string_view description() const = 0;

  /// Declares its options and plain arguments, each action storing into this command.
  virtual void declare(ArgumentParser& parser) = 0;
  /// Checks the options together once all were read (not when help was asked for), filling in
  /// what follows from them; the error for a bad command line, or nothing.
  virtual ArgumentParser::Result check() { return std::nullopt; }
  /// Runs the command; output goes to `out`, errors and warnings to `err`. Returns the exit
  /// status.
  virtual int run(std::FILE* out, std::FILE* err) = 0;

  /// --settings FILE, which every command takes; absent: the user's default settings file.
  const std::optional<std::filesystem::path>& settingsFile() const { return settingsFile_; }
  void setSettingsFile(std::optional<std::filesystem::path> file) {
    settingsFile_ = std::move(file);
  }

 private:
  std::optional<std::filesystem::path> settingsFile_;
};

}  // namespace printagent
