// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "cli/CommandLine.h"

namespace printagent {

/// The command "send": one job from a PDF file to a running agent, for scripts and for checking
/// an installation.
class SendCommand {
 public:
  /// Reads options.file, sends it as one job (with options.origin as its Origin) and writes the
  /// reply's text to `out`; errors go to `err`. Returns 0 for status 0, 1 for any other reply,
  /// a failed exchange or an agent that refuses the origin, 2 for an unreadable file or
  /// unusable port, 3 when no agent answers.
  static int run(const CommandLine& options, std::FILE* out, std::FILE* err);

  /// The agent's port: --port, else the one in the settings; nothing (with the reason on
  /// `err`) when the settings hold no usable port.
  static std::optional<std::uint16_t> agentPort(const CommandLine& options, std::FILE* err);

  /// Sends `document` as one job of `type` titled `url` to the agent on options.host and
  /// `port`, and reports as run() does; returns run()'s exit status.
  static int sendJob(const CommandLine& options, std::uint16_t port, const std::string& type,
                     const std::string& url, std::string_view document, std::FILE* out,
                     std::FILE* err);
};

}  // namespace printagent
