// SPDX-License-Identifier: Apache-2.0
#pragma once

// Internal to the CUPS code of this folder: includes the CUPS header.
#include <cups/cups.h>

namespace printagent {

/// The queue's default media as print settings start from it: its "media" default found by
/// name, the library's own default only when that fails (cupsGetDestMediaDefault may answer
/// Letter for an A4 queue). False when neither is known.
bool cupsDefaultMedia(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, cups_size_t& size);

}  // namespace printagent
