// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdio>

#include "cli/CommandLine.h"

namespace printagent {

/// "access": shows who may print (the listening address and the allowed web sites), or stores
/// the changes asked for.
class AccessCommand {
 public:
  /// Returns 0 done, 1 the settings could not be read or saved.
  static int run(const CommandLine& options, std::FILE* out, std::FILE* err);
};

}  // namespace printagent
