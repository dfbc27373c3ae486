// SPDX-License-Identifier: Apache-2.0
#include "printing/cups/CupsDefaultMedia.h"

namespace printagent {

// Fills size with the destination's default media, looked up by the name in its "media" default,
// else through CUPS's own default; false when neither gives a size.
bool cupsDefaultMedia(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, cups_size_t& size) {
  if (ipp_attribute_t* media = cupsFindDestDefault(http, dest, info, "media")) {
    if (const char* name = ippGetString(media, 0, nullptr)) {
      if (cupsGetDestMediaByName(http, dest, info, name, CUPS_MEDIA_FLAGS_DEFAULT, &size) != 0) {
        return true;
      }
    }
  }
  return cupsGetDestMediaDefault(http, dest, info, CUPS_MEDIA_FLAGS_DEFAULT, &size) != 0;
}

}  // namespace printagent
