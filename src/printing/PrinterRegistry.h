// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "printing/PDFPrinter.h"
#include "settings/SettingsPrinter.h"

namespace printagent {

class UserDefaults;

/// Printer type -> printer. Keys are held in canonical form (canonicalText), so types that
/// differ only in Unicode normalization are one key; otherwise exact and case-sensitive.
using PrinterMap = std::unordered_map<std::string, std::shared_ptr<const PDFPrinter>>;

/// A configured printer type whose system printer was not listed when it was loaded (plugged
/// in later, or the printing system not running yet).
struct MissingPrinter {
  std::string type;  // canonical
  SettingsPrinter stored;
  std::int64_t maxPages = 0;
};

/// A new map from the "Printers" value of `defaults`, read by the same rules as the settings
/// window reads it; entries whose system printer is not listed at this moment are left out,
/// and put in `missing` when given. Every printer carries the "MaxPages" page limit of
/// `defaults`. Empty when the value is absent or not a dictionary of dictionaries. Main thread.
PrinterMap loadPrinterRegistry(const UserDefaults& defaults,
                               std::vector<MissingPrinter>* missing = nullptr);

/// Makes `printers` the process-wide registry, with the types in `missing` looked up again
/// when asked for, replacing the previous registry whole. Main thread; excludes lookups only
/// for the swap. The previous map is released after the swap.
void installPrinterRegistry(PrinterMap printers, std::vector<MissingPrinter> missing = {});

/// Loads the registry from `defaults` and installs it, missing printers included. Main thread.
void reloadPrinterRegistry(const UserDefaults& defaults);

/// The printer registered for `type`, or nullptr (always, before the first install). A type
/// whose system printer was missing is asked of the printing system again (at most a few
/// times a second), and joins the registry once its printer is there. Any thread; sees
/// either the whole previous registry or the whole new one.
std::shared_ptr<const PDFPrinter> lookUpPrinter(std::string_view type);

/// The configured types whose system printer is missing now, with that printer's name,
/// sorted by type. Any thread.
std::vector<std::pair<std::string, std::string>> missingPrinterTypes();

/// The whole registry as installed now (empty before the first install). Any thread.
std::shared_ptr<const PrinterMap> currentPrinterRegistry();

}  // namespace printagent
