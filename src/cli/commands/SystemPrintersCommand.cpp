// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/SystemPrintersCommand.h"

#include "printing/cups/SystemPrinters.h"

namespace printagent {

// Prints the queue names in the order names() gives them. An empty list prints nothing and
// succeeds; no list at all means CUPS could not be asked and returns 1.
int SystemPrintersCommand::run(std::FILE* out, std::FILE* err) {
  const auto names = SystemPrinters::names();
  if (!names) {
    std::fputs("print-agent: the CUPS server cannot be reached\n", err);
    return 1;
  }
  for (const auto& name : *names) std::fprintf(out, "%s\n", name.c_str());
  return 0;
}

}  // namespace printagent
