/*
 * Copies the names out of the destination array that CUPS allocates, so the returned list stays
 * valid once the array is freed.
 */
#include "ui/SystemPrinters.h"

#include <cups/cups.h>

namespace printagent {

std::vector<std::string> systemPrinterNames() {
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    if (dests[i].instance == nullptr) names.emplace_back(dests[i].name);
  }
  cupsFreeDests(count, dests);
  return names;
}

}  // namespace printagent
