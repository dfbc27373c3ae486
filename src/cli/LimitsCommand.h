// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdio>

#include "cli/CommandLine.h"

namespace printagent {

/// "limits": shows the limits on printed documents (the most pages per document), or stores
/// the one asked for.
class LimitsCommand {
 public:
  /// Returns 0 done, 1 the settings could not be read or saved.
  static int run(const CommandLine& options, std::FILE* out, std::FILE* err);
};

}  // namespace printagent
