// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdio>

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
};

}  // namespace printagent
