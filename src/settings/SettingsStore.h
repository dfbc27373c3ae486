// SPDX-License-Identifier: Apache-2.0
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
inline constexpr const char* kAllowedOriginsKey = "AllowedOrigins";
inline constexpr const char* kListenAddressKey = "ListenAddress";
inline constexpr const char* kMaxPagesKey = "MaxPages";

/// Most pages a printed document may have when nothing usable is stored.
inline constexpr std::int64_t defaultMaxPages = 10000;

/// The values of "ListenAddress": this computer only (the default) or every address.
inline constexpr const char* kListenAddressAll = "all";
inline constexpr const char* kListenAddressLoopback = "loopback";

/// The value stored under "Printers": printer type -> {"Name", "PaperSize", "PaperOrientation",
/// "Margins", "Raw"}, lengths as floating-point numbers, "Raw": true only for a raw printer. Of
/// records whose types are canonically equivalent the later one is stored, under its own spelling.
nlohmann::json encodeStoredPrinters(const std::vector<SettingsPrinter>& printers);

/// The printers stored under "Printers", in the stored dictionary's order; empty when the value
/// is absent or is not a dictionary of dictionaries. Entries that do not decode are dropped.
std::vector<SettingsPrinter> decodeStoredPrinters(const std::optional<nlohmann::json>& stored);

/// One stored entry as a printer of the given type, or nothing when it has no text "Name".
/// Unusable fields are dropped; "Raw" counts only as a boolean (anything else: not raw).
std::optional<SettingsPrinter> decodePrinterEntry(const std::string& type,
                                                  const nlohmann::json& entry);

/// The integer stored under "ServerPort", unchanged; defaultServerPort when absent or not an
/// integral number.
std::int64_t readServerPort(const UserDefaults& defaults);

/// The port field's text as a base-10 integer with an optional sign; defaultServerPort when it
/// is empty or not such an integer (or out of the 64-bit range).
std::int64_t serverPortFromText(std::string_view text);

/// The origins stored under "AllowedOrigins" (an array of texts), each as normalizedOrigin
/// gives it, in stored order; empty ones and elements that are not texts are dropped; empty when
/// the value is absent or not an array. What the settings window shows: the server reads who may
/// print with AccessSettings, which refuses every web page when the value is unusable.
std::vector<std::string> readAllowedOrigins(const UserDefaults& defaults);

/// The page limit stored under "MaxPages": a whole number of at least 1; anything else
/// (absent, not an integer, 0 or less) gives defaultMaxPages.
std::int64_t readMaxPages(const UserDefaults& defaults);

/// Whether the server listens on the loopback addresses only: unless "ListenAddress" holds
/// "all" (any case), it does (AccessSettings also refuses every web page for a value that is
/// neither "all" nor "loopback"). Listening on every interface is an explicit choice because it
/// lets every host that reaches the port print.
bool readLoopbackOnly(const UserDefaults& defaults);

/// An origin as it is compared: blanks around it removed, in lower case (an origin is
/// scheme://host[:port], so this lowers scheme and host).
std::string normalizedOrigin(std::string_view origin);

/// Whether a normalised origin is one the allow-list can hold: "scheme://host[:port]" with scheme
/// http or https, a host without "/?#@" or blanks (an IPv6 address bracketed), and a port from 1
/// to 65535; nothing after the host and port.
bool isOrigin(std::string_view origin);

/// The "Allowed web sites" field: one origin per line, normalised; blank lines dropped.
std::vector<std::string> allowedOriginsFromText(std::string_view text);
/// The origins one per line, for that field.
std::string allowedOriginsText(const std::vector<std::string>& origins);

}  // namespace printagent
