// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace printagent {

/// Reads one command's arguments against the options it declares, knowing nothing of any
/// command: "--name VALUE", "--name=VALUE", flags, "-h" for "--help", and plain arguments. Each
/// option's action runs as its argument comes, so the first problem in the order given is the
/// one reported.
class ArgumentParser {
 public:
  /// What an action returns: the error to report, or nothing when the argument was taken.
  using Result = std::optional<std::string>;
  using FlagAction = std::function<Result()>;
  /// Takes the option's name (for its error) and its value.
  using ValueAction = std::function<Result(std::string_view name, const std::string& value)>;

  /// Whether an option's value may be the empty text ("--url=" or "--url ''").
  enum class Empty { refused, allowed };

  /// An option without a value; "--name=VALUE" is then an unknown option.
  void flag(std::string name, FlagAction action);
  /// An option with a value: the text after "=", else the next argument unless that starts
  /// with "--".
  void value(std::string name, ValueAction action, Empty empty = Empty::refused);
  /// Up to `most` arguments that are not options, each given to `action` in order.
  void arguments(std::size_t most, ValueAction action);

  /// Runs the actions of `arguments` in order; "-h" anywhere but as a value is "--help". The
  /// first error: "unknown option: X", "X needs a value", "unexpected argument: X" or what an
  /// action returned; nothing when all were taken.
  Result parse(std::span<const std::string> arguments) const;

  /// A flag's action that sets `target`.
  static FlagAction set(bool& target);
  /// A value's action that stores the text in `target` (a string, path or optional of one).
  template <typename Target>
  static ValueAction store(Target& target) {
    return [&target](std::string_view, const std::string& value) -> Result {
      target = value;
      return std::nullopt;
    };
  }
  /// A value's action that stores `convert(value)` in `target`, or reports
  /// unusable(name, expected, value) when that is nothing.
  template <typename Target, typename Convert>
  static ValueAction convert(Target& target, Convert convert, std::string expected) {
    return [&target, convert, expected](std::string_view name, const std::string& value) -> Result {
      auto converted = convert(value);
      if (!converted) return unusable(name, expected, value);
      target = std::move(*converted);
      return std::nullopt;
    };
  }
  /// `NAME needs EXPECTED, not "VALUE"`: the error for a value that cannot be used.
  static std::string unusable(std::string_view name, std::string_view expected,
                              std::string_view value);

 private:
  struct Option {
    std::string name;
    bool takesValue = false;
    Empty empty = Empty::refused;
    FlagAction flagAction;
    ValueAction valueAction;
  };

  const Option* find(std::string_view name) const;

  std::vector<Option> options_;
  std::size_t mostArguments_ = 0;
  ValueAction argumentAction_;
};

}  // namespace printagent
