// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cups/cups.h>

#include <initializer_list>
#include <string>

namespace printagent {

/// Get-Printer-Attributes for the queue at `resource` ("/printers/NAME" or "/classes/NAME"),
/// asking for the `wanted` attributes only. The answer (the caller frees it with ippDelete),
/// or nullptr when the request cannot be made or sent.
ipp_t* requestPrinterAttributes(http_t* http, const std::string& resource,
                                std::initializer_list<const char*> wanted);

}  // namespace printagent
