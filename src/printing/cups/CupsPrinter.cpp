// SPDX-License-Identifier: Apache-2.0
#include "printing/cups/CupsPrinter.h"

#include <cups/cups.h>

namespace printagent {

std::shared_ptr<PrinterProtocol> CupsPrinter::create(const std::string& name) {
  if (name.empty()) return nullptr;
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr);
  if (dest == nullptr) return nullptr;
  // CUPS matches names without regard to case; keep the spelling the server uses.
  auto printer = std::make_shared<CupsPrinter>(dest->name);
  cupsFreeDests(1, dest);
  return printer;
}

}  // namespace printagent
