#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace printagent {

/// print-agent [--headless] [--settings FILE] [--help] [--version]
struct CommandLine {
  bool headless = false;
  bool help = false;
  bool version = false;
  /// The settings file; absent: the default path.
  std::optional<std::filesystem::path> settingsFile;

  /// The options, or nothing with `error` set for an unknown option or a missing FILE.
  static std::optional<CommandLine> parse(const std::vector<std::string>& arguments,
                                          std::string& error);

  static const char* usage();
};

}  // namespace printagent
