// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace printagent {

/// The printers the CUPS server (CUPS_SERVER, ~/.cups/client.conf, else the local server) lists.
class SystemPrinters {
 public:
  /// The destination names in the server's order (instances left out), or nothing when the
  /// server cannot be reached. Blocks until the server answers.
  static std::optional<std::vector<std::string>> names();
};

}  // namespace printagent
