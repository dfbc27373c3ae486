// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "printing/PDFPrinter.h"

namespace printagent {

class UserDefaults;

/// Printer type -> printer. Keys are held in canonical form (canonicalText), so types that
/// differ only in Unicode normalization are one key; otherwise exact and case-sensitive.
using PrinterMap = std::unordered_map<std::string, std::shared_ptr<const PDFPrinter>>;

/// A new map from the "Printers" value of `defaults`, read by the same rules as the settings
/// window reads it; entries whose system printer is not listed at this moment are left out.
/// Every printer carries the "MaxPages" page limit of `defaults`.
/// Empty when the value is absent or not a dictionary of dictionaries. Main thread.
PrinterMap loadPrinterRegistry(const UserDefaults& defaults);

/// Makes `printers` the process-wide registry, replacing the previous map whole. Main thread;
/// excludes lookups only for the swap. The previous map is released after the swap.
void installPrinterRegistry(PrinterMap printers);

/// The printer registered for `type`, or nullptr (always, before the first install). Any
/// thread; sees either the whole previous map or the whole new one.
std::shared_ptr<const PDFPrinter> lookUpPrinter(std::string_view type);

/// The whole registry as installed now (empty before the first install). Any thread.
std::shared_ptr<const PrinterMap> currentPrinterRegistry();

}  // namespace printagent
