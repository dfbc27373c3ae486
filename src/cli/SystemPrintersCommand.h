// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdio>

namespace printagent {

/// "system-printers": the CUPS queues a printer type can use, one name per line.
class SystemPrintersCommand {
 public:
  /// Returns 0, or 1 when the CUPS server cannot be reached.
  static int run(std::FILE* out, std::FILE* err);
};

}  // namespace printagent
