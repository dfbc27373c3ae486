// SPDX-License-Identifier: Apache-2.0
#include "cli/ArgumentParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace printagent {
namespace {

// A parser declared as a command would declare it; every action taken is recorded in order,
// so a case sees what was read as well as the error.
struct Recorder {
  std::vector<std::string> taken;
  ArgumentParser parser;

  // The actions capture this object and write to its list, so a Recorder must stay where it was
  // built and not be copied or moved.
  Recorder() {
    const auto flag = [this](std::string name) -> ArgumentParser::FlagAction {
      // The name is captured by value because the action runs during parse, long after this call
      // has returned.
      return [this, name]() -> ArgumentParser::Result {
        taken.push_back(name);
        return std::nullopt;
      };
    };
    const auto value = [this](std::string_view name, const std::string& text) {
      // Both spellings leave the same entry: "--type t" and "--type=t" are each recorded as
      // "--type=t".
      taken.push_back(std::string(name) + "=" + text);
      return ArgumentParser::Result();
    };
    parser.flag("--help", flag("--help"));
    parser.flag("--raw", flag("--raw"));
    // An action that returns a text ends the parse with that text as the error.
    parser.flag("--refused", [] { return ArgumentParser::Result("--refused is refused"); });
    parser.value("--type", value);
    parser.value("--url", value, ArgumentParser::Empty::allowed);
    // Accepts only "1" and records nothing, so the case that gives the port twice expects an empty
    // list.
    parser.value("--port", [](std::string_view name, const std::string& text) {
      return text == "1" ? ArgumentParser::Result()
                         : ArgumentParser::unusable(name, "a port number", text);
    });
    // Allows one plain argument; a second is reported as unexpected and never reaches this action.
    parser.arguments(1, [this](std::string_view, const std::string& text) {
      taken.push_back("file " + text);
      return ArgumentParser::Result();
    });
  }
};

TEST(ArgumentParserTest, ReadsOptionsAndReportsTheFirstProblemInOrder) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> taken;
    std::string error;  // empty: none
  };
  // The lists of actions matter for failing lines too: those before the problem have already run.
  // The first problem wins, so "--port 2 --bogus" complains about the port, and the reverse order
  // about the unknown option.
  const std::vector<Case> cases = {
      {{"--type", "t", "--raw", "a.pdf"}, {"--type=t", "--raw", "file a.pdf"}, ""},
      {{"--type=t=u", "--url="}, {"--type=t=u", "--url="}, ""},
      {{"--url", ""}, {"--url="}, ""},
      // A value may begin with one dash, "-h" included; the next option is never a value.
      {{"--type", "-h", "--type", "-x"}, {"--type=-h", "--type=-x"}, ""},
      {{"--type", "--raw"}, {}, "--type needs a value"},
      {{"--raw", "--type"}, {"--raw"}, "--type needs a value"},
      {{"--type="}, {}, "--type needs a value"},
      {{"--type", ""}, {}, "--type needs a value"},
      // "-h" anywhere else is --help; --help takes no value.
      {{"a.pdf", "-h"}, {"file a.pdf", "--help"}, ""},
      {{"--help=yes"}, {}, "unknown option: --help=yes"},
      {{"--raw=yes"}, {}, "unknown option: --raw=yes"},
      {{"--ra"}, {}, "unknown option: --ra"},
      {{"--"}, {}, "unknown option: --"},
      {{"-x"}, {"file -x"}, ""},
      {{"a.pdf", "b.pdf"}, {"file a.pdf"}, "unexpected argument: b.pdf"},
      {{"--port", "2", "--bogus"}, {}, "--port needs a port number, not \"2\""},
      {{"--bogus", "--port", "2"}, {}, "unknown option: --bogus"},
      {{"--raw", "--refused", "--raw"}, {"--raw"}, "--refused is refused"},
      {{"--port=1", "--port", "1"}, {}, ""},
  };
  for (const auto& c : cases) {
    std::string line;
    // The brackets make an empty argument visible in the trace, as "[--type] []".
    for (const auto& argument : c.arguments) line += "[" + argument + "] ";
    SCOPED_TRACE(line);
    Recorder recorder;
    const auto error = recorder.parser.parse(c.arguments);
    EXPECT_EQ(error.value_or(""), c.error);
    EXPECT_EQ(recorder.taken, c.taken);
  }
}

TEST(ArgumentParserTest, WithoutHelpOrPlainArgumentsDeclaredTheyAreRefused) {
  ArgumentParser parser;
  parser.flag("--raw", [] { return ArgumentParser::Result(); });
  const std::vector<std::string> help = {"-h"};
  // The short form stands for --help only where a parser declares that flag, and the error names
  // what was typed.
  EXPECT_EQ(parser.parse(help).value_or(""), "unknown option: -h");
  const std::vector<std::string> plain = {"--raw", "list"};
  EXPECT_EQ(parser.parse(plain).value_or(""), "unexpected argument: list");
}

TEST(ArgumentParserTest, ConvertStoresOnlyUsableValues) {
  std::optional<int> stored;
  ArgumentParser parser;
  // The last argument is the wording for the error message: "--count=4" gives "--count needs
  // three, not "4"".
  parser.value("--count", ArgumentParser::convert(
                              stored,
                              [](const std::string& text) {
                                return text == "3" ? std::optional<int>(3) : std::nullopt;
                              },
                              "three"));
  const std::vector<std::string> three = {"--count", "3"};
  EXPECT_EQ(parser.parse(three), std::nullopt);
  EXPECT_EQ(stored, 3);
  const std::vector<std::string> four = {"--count=4"};
  EXPECT_EQ(parser.parse(four).value_or(""), "--count needs three, not \"4\"");
  // A value that cannot be converted leaves the one stored earlier as it was.
  EXPECT_EQ(stored, 3);
}

}  // namespace
}  // namespace printagent
