// SPDX-License-Identifier: Apache-2.0
#include "cli/ArgumentParser.h"

#include <utility>

namespace printagent {

// Matches a command's arguments against declared options and runs their actions. Options are
// declared first with flag, value and arguments; parse then walks the list once, looks each name
// up with find, and stops at the first error. Values land wherever the actions put them, so
// actions that ran before an error keep their effect.
void ArgumentParser::flag(std::string name, FlagAction action) {
  options_.push_back({std::move(name), false, Empty::refused, std::move(action), {}});
}

void ArgumentParser::value(std::string name, ValueAction action, Empty empty) {
  options_.push_back({std::move(name), true, empty, {}, std::move(action)});
}

void ArgumentParser::arguments(std::size_t most, ValueAction action) {
  mostArguments_ = most;
  argumentAction_ = std::move(action);
}

// Searches in order of declaration, so the first of two options with the same name wins.
const ArgumentParser::Option* ArgumentParser::find(std::string_view name) const {
  for (const auto& option : options_) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

ArgumentParser::Result ArgumentParser::parse(std::span<const std::string> arguments) const {
  std::size_t plainArguments = 0;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-h") {
      // The short form works only if the command declared "--help" as a flag.
      const Option* help = find("--help");
      if (help == nullptr || help->takesValue) return "unknown option: -h";
      if (auto error = help->flagAction()) return error;
      continue;
    }
    if (!argument.starts_with("--")) {
      // The limit starts at 0, so without a call to arguments() the unset action is never reached.
      // A word such as "-x" also counts as plain.
      if (plainArguments == mostArguments_) return "unexpected argument: " + argument;
      ++plainArguments;
      if (auto error = argumentAction_("", argument)) return error;
      continue;
    }
    const std::size_t equals = argument.find('=');
    // Only the first "=" splits: "--url=a=b" gives the name "--url" and the value "a=b". Without
    // one, substr takes the whole argument.
    const std::string_view name = std::string_view(argument).substr(0, equals);
    const Option* option = find(name);
    if (option == nullptr || (!option->takesValue && equals != std::string::npos)) {
      return "unknown option: " + argument;
    }
    if (!option->takesValue) {
      if (auto error = option->flagAction()) return error;
      continue;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("--")) {
      // Advancing i consumes the value, so the loop does not read it again as an argument; even
      // "-h" is taken here.
      value = arguments[++i];
    } else {
      return std::string(name) + " needs a value";
    }
    if (value.empty() && option->empty == Empty::refused) {
      return std::string(name) + " needs a value";
    }
    if (auto error = option->valueAction(name, value)) return error;
  }
  return std::nullopt;
}

// The action keeps a reference, so the target must outlive the parser's use of it.
ArgumentParser::FlagAction ArgumentParser::set(bool& target) {
  return [&target]() -> Result {
    target = true;
    return std::nullopt;
  };
}

std::string ArgumentParser::unusable(std::string_view name, std::string_view expected,
                                     std::string_view value) {
  return std::string(name) + " needs " + std::string(expected) + ", not \"" + std::string(value) +
         "\"";
}

}  // namespace printagent
