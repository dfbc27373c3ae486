#pragma once

#include "settings/SettingsPrinter.h"
#include "settings/UserDefaults.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace printagent {

/// The print server's port when none is stored.
inline constexpr std::int64_t defaultServerPort = 12212;

/// Keys of the user defaults.
inline constexpr const char* kPrintersKey = "Printers";
inline constexpr const char* kServerPortKey = "ServerPort";

/// The value stored under "Printers": printer type -> {"Name", "PaperSize", "PaperOrientation",
/// "Margins"}, lengths as floating-point numbers. Of records whose types are canonically
/// equivalent the later one is stored, under its own spelling.
nlohmann::json encodeStoredPrinters(const std::vector<SettingsPrinter>& printers);

/// The printers stored under "Printers", in the stored dictionary's order; empty when the value
/// is absent or is not a dictionary of dictionaries. Entries that do not decode are dropped.
std::vector<SettingsPrinter> decodeStoredPrinters(const std::optional<nlohmann::json>& stored);

/// One stored entry as a printer of the given type, or nothing when it has no text "Name".
/// Unusable fields are dropped.
std::optional<SettingsPrinter> decodePrinterEntry(const std::string& type,
                                                  const nlohmann::json& entry);

/// The integer stored under "ServerPort", unchanged; defaultServerPort when absent or not an
/// integral number.
std::int64_t readServerPort(const UserDefaults& defaults);

/// The port field's text as a base-10 integer with an optional sign; defaultServerPort when it
/// is empty or not such an integer (or out of the 64-bit range).
std::int64_t serverPortFromText(std::string_view text);

}  // namespace printagent
