// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdio>

#include "cli/CommandLine.h"

namespace printagent {

/// "broker": shows the broker connection in the settings and how the running agent's connection
/// stands, stores a new one (its password and key files checked: owned by the user, readable by
/// them alone), or removes it (--off).
class BrokerCommand {
 public:
  /// Returns 0 done, 1 the settings could not be read or saved or the files are unusable.
  static int run(const CommandLine& options, std::FILE* out, std::FILE* err);
};

}  // namespace printagent
