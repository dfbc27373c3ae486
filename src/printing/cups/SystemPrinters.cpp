// SPDX-License-Identifier: Apache-2.0
#include "printing/cups/SystemPrinters.h"

#include <cups/cups.h>

namespace printagent {

std::optional<std::vector<std::string>> SystemPrinters::names() {
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  // No destination with an error status: the server did not answer (an empty list is "ok").
  if (count == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
    cupsFreeDests(count, dests);
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    if (dests[i].instance == nullptr) names.emplace_back(dests[i].name);
  }
  cupsFreeDests(count, dests);
  return names;
}

}  // namespace printagent
