// SPDX-License-Identifier: Apache-2.0
#include "settings/SettingsStore.h"

#include "platform/CanonicalText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <map>

namespace printagent {

namespace {

// Translates between the JSON kept in a UserDefaults store and typed settings, in both directions
// for printers and for the text form of the origin list. Reading is lenient: a value of the wrong
// kind becomes a default or is dropped, and nothing is reported to the caller. The printer encoder
// and decoder share the key names below, so a change to one side has to be matched on the other.
// Numbers pass through the exact conversions first, so a value is never silently rounded or
// truncated.
constexpr const char* kNameKey = "Name";
constexpr const char* kPaperSizeKey = "PaperSize";
constexpr const char* kPaperOrientationKey = "PaperOrientation";
constexpr const char* kMarginsKey = "Margins";
constexpr const char* kRawKey = "Raw";
constexpr const char* kRasterKey = "Raster";

// 2^63 and 2^64 as doubles: the first values past the 64-bit integer ranges.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

// The number as a double, when it converts to one exactly.
std::optional<double> exactDouble(const nlohmann::json& value) {
  if (value.is_number_float()) return value.get<double>();
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    const auto d = static_cast<double>(n);
    // The range test must come before the cast back: 18446744073709551615 rounds up to 2^64, which
    // does not fit the integer type, and casting it would be undefined. The round trip then
    // catches lost digits: 9007199254740993 becomes 9007199254740992 and is refused.
    if (d >= kTwoTo64 || static_cast<std::uint64_t>(d) != n) return std::nullopt;
    return d;
  }
  // is_number_integer() is true for unsigned values as well, so this branch must follow the
  // unsigned one.
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    const auto d = static_cast<double>(n);
    if (d >= kTwoTo63 || static_cast<std::int64_t>(d) != n) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

// The number as a 64-bit integer, when it converts to one exactly.
std::optional<std::int64_t> exactInteger(const nlohmann::json& value) {
  // The parser stores non-negative integers as unsigned, so an ordinary value such as 8080 takes
  // this branch, and only the upper bound needs checking.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const auto d = value.get<double>();
    // Also false for NaN.
    if (!(d >= -kTwoTo63 && d < kTwoTo63)) return std::nullopt;
    const auto n = static_cast<std::int64_t>(d);
    // The cast drops any fraction, and comparing back detects it: 9100.0 gives 9100, while 9100.5
    // also casts to 9100 but differs and is refused.
    if (static_cast<double>(n) != d) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

// The elements of an array of numbers, or nothing when the value is not an array or an
// element is not a number that converts exactly to a double.
std::optional<std::vector<double>> numberArray(const nlohmann::json& entry, const char* key) {
  const auto found = entry.find(key);
  if (found == entry.end() || !found->is_array()) return std::nullopt;
  std::vector<double> numbers;
  numbers.reserve(found->size());
  for (const auto& element : *found) {
    const auto number = exactDouble(element);
    // One bad element rejects the whole array, because skipping it would shift the later numbers
    // into the wrong positions.
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  return numbers;
}

// A raw printer's "Raster": "Language" is required; the other members keep their defaults
// when absent. Nothing when a member is of the wrong kind or out of range.
std::optional<RasterSettings> decodeRaster(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto language = value.find("Language");
  if (language == value.end() || !language->is_string()) return std::nullopt;
  RasterSettings raster;
  const auto named = RasterSettings::languageNamed(language->get<std::string>());
  if (!named) return std::nullopt;
  raster.language = *named;
  // Both helpers return true for an absent member and leave the default in place; false means
  // present but unusable. A "Dpi" of 203.0 is taken as 203, while 99 is below kMinDpi and makes
  // the whole raster fail.
  const auto number = [&value](const char* key, int& out, int least, int most) {
    const auto found = value.find(key);
    if (found == value.end()) return true;
    const auto stored = exactInteger(*found);
    if (!stored || *stored < least || *stored > most) return false;
    out = static_cast<int>(*stored);
    return true;
  };
  const auto flag = [&value](const char* key, bool& out) {
    const auto found = value.find(key);
    if (found == value.end()) return true;
    if (!found->is_boolean()) return false;
    out = found->get<bool>();
    return true;
  };
  if (!number("Dpi", raster.dpi, RasterSettings::kMinDpi, RasterSettings::kMaxDpi) ||
      !number("WidthDots", raster.widthDots, RasterSettings::kMinWidthDots,
              RasterSettings::kMaxWidthDots) ||
      !flag("Dither", raster.dither) || !flag("Cut", raster.cut)) {
    return std::nullopt;
  }
  return raster;
}

nlohmann::json encodeEntry(const SettingsPrinter& printer) {
  nlohmann::json entry = nlohmann::json::object();
  entry[kNameKey] = printer.name;
  if (printer.paperSize) {
    entry[kPaperSizeKey] =
        nlohmann::json::array({printer.paperSize->width, printer.paperSize->height});
    // Orientation is written only together with a paper size, as decodePrinterEntry looks for it
    // only when a size array is present.
    if (printer.orientation) {
      entry[kPaperOrientationKey] = static_cast<std::int64_t>(*printer.orientation);
    }
  }
  if (printer.margins) {
    const PaperMargins& m = *printer.margins;
    entry[kMarginsKey] = nlohmann::json::array({m.top, m.right, m.bottom, m.left});
  }
  // Only written when set, so that files of printers that are not raw stay as they were.
  if (printer.raw) entry[kRawKey] = true;
  // The decoder ignores "Raster" on a printer that is not raw, so it is not written for one
  // either.
  if (printer.raw && printer.raster) {
    const RasterSettings& raster = *printer.raster;
    entry[kRasterKey] = {{"Language", RasterSettings::languageName(raster.language)},
                         {"Dpi", raster.dpi},
                         {"WidthDots", raster.widthDots},
                         {"Dither", raster.dither},
                         {"Cut", raster.cut}};
  }
  return entry;
}

}  // namespace

nlohmann::json encodeStoredPrinters(const std::vector<SettingsPrinter>& printers) {
  nlohmann::json stored = nlohmann::json::object();
  // Canonical form of each stored type -> the spelling it is stored under.
  std::map<std::string, std::string> spellings;
  for (const SettingsPrinter& printer : printers) {
    auto [spelling, inserted] = spellings.try_emplace(canonicalText(printer.type), printer.type);
    if (!inserted) {
      // Types with the same canonical form count as one printer, and the last one wins along with
      // its spelling. The old key must be erased because the new spelling may differ, in which
      // case the assignment below would add a second entry.
      stored.erase(spelling->second);
      spelling->second = printer.type;
    }
    stored[printer.type] = encodeEntry(printer);
  }
  return stored;
}

// Treats damage at two levels. An entry that is not an object voids the whole list, which is why a
// first pass checks them all; an object that does not decode, such as one without "Name", is only
// left out. Printers come back in key order, since the JSON object sorts its keys, and not in the
// order they were encoded.
std::vector<SettingsPrinter> decodeStoredPrinters(const std::optional<nlohmann::json>& stored) {
  if (!stored || !stored->is_object()) return {};
  for (const auto& item : stored->items()) {
    if (!item.value().is_object()) return {};
  }
  std::vector<SettingsPrinter> printers;
  for (const auto& item : stored->items()) {
    if (auto printer = decodePrinterEntry(item.key(), item.value())) {
      printers.push_back(std::move(*printer));
    }
  }
  return printers;
}

// Only a string "Name" is required. The other parts are decoded independently, so a bad margin
// array, for example, costs the margins and not the printer.
std::optional<SettingsPrinter> decodePrinterEntry(const std::string& type,
                                                  const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto name = entry.find(kNameKey);
  if (name == entry.end() || !name->is_string()) return std::nullopt;

  SettingsPrinter printer;
  printer.type = type;
  printer.name = name->get<std::string>();

  if (const auto size = numberArray(entry, kPaperSizeKey)) {
    if (size->size() == 2) printer.paperSize = PaperSize{(*size)[0], (*size)[1]};
    // A missing orientation, or one that is not an exact integer, counts as portrait.
    std::int64_t orientation = static_cast<std::int64_t>(PaperOrientation::portrait);
    if (const auto stored = entry.find(kPaperOrientationKey); stored != entry.end()) {
      orientation = exactInteger(*stored).value_or(orientation);
    }
    printer.orientation = static_cast<PaperOrientation>(orientation);
  }

  if (const auto margins = numberArray(entry, kMarginsKey); margins && margins->size() == 4) {
    // The order top, right, bottom, left is the one encodeEntry writes.
    printer.margins = PaperMargins{(*margins)[0], (*margins)[1], (*margins)[2], (*margins)[3]};
  }

  if (const auto raw = entry.find(kRawKey); raw != entry.end() && raw->is_boolean()) {
    printer.raw = raw->get<bool>();
  }
  // Needs printer.raw to be decoded already. A raster that does not decode leaves the printer raw
  // without one.
  if (const auto raster = entry.find(kRasterKey); printer.raw && raster != entry.end()) {
    printer.raster = decodeRaster(*raster);
  }
  return printer;
}

// Applies no port range: a stored 70000 is returned as 70000. The default stands in only for an
// absent value or one that is not an exact integer.
std::int64_t readServerPort(const UserDefaults& defaults) {
  const auto stored = defaults.objectForKey(kServerPortKey);
  if (!stored) return defaultServerPort;
  return exactInteger(*stored).value_or(defaultServerPort);
}

std::int64_t readMaxPages(const UserDefaults& defaults) {
  const auto stored = defaults.objectForKey(kMaxPagesKey);
  if (!stored) return defaultMaxPages;
  const auto value = exactInteger(*stored);
  // Zero and negative limits count as unset and give the default.
  return value && *value >= 1 ? *value : defaultMaxPages;
}

// Accepts an optional sign and decimal digits with nothing around them; other text, and numbers
// outside the signed 64-bit range, give the default. As in readServerPort, the port range is not
// applied.
std::int64_t serverPortFromText(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // After the one sign a digit must follow, so "+-5", "- 5" and a lone "-" give the default.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return defaultServerPort;
  // Parsed as its magnitude so that the smallest 64-bit integer is accepted too.
  std::uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // Overflow shows up in the error code, and trailing text in the end pointer: "8080x" stops at
  // the x.
  if (error != std::errc() || end != digits.data() + digits.size()) return defaultServerPort;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative)
    return magnitude <= kMax ? static_cast<std::int64_t>(magnitude) : defaultServerPort;
  if (magnitude <= kMax) return -static_cast<std::int64_t>(magnitude);
  // A magnitude of 9223372036854775808 has no positive signed counterpart to negate, so the
  // minimum is returned directly.
  if (magnitude == kMax + 1) return std::numeric_limits<std::int64_t>::min();
  return defaultServerPort;
}

// Elements that are not strings or are blank are skipped one by one, and the rest are kept.
// Entries are normalized but not tested with isOrigin.
std::vector<std::string> readAllowedOrigins(const UserDefaults& defaults) {
  const auto stored = defaults.objectForKey(kAllowedOriginsKey);
  std::vector<std::string> origins;
  if (!stored || !stored->is_array()) return origins;
  for (const auto& element : *stored) {
    if (!element.is_string()) continue;
    std::string origin = normalizedOrigin(element.get<std::string>());
    if (!origin.empty()) origins.push_back(std::move(origin));
  }
  return origins;
}

// Falls back to loopback: an absent value, one that is not a string or an unknown word gives true.
// Only kListenAddressAll, in any letter case, gives false.
bool readLoopbackOnly(const UserDefaults& defaults) {
  const auto stored = defaults.objectForKey(kListenAddressKey);
  if (!stored || !stored->is_string()) return true;
  std::string value = stored->get<std::string>();
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return value != kListenAddressAll;
}

std::string normalizedOrigin(std::string_view origin) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!origin.empty() && blank(origin.front())) origin.remove_prefix(1);
  while (!origin.empty() && blank(origin.back())) origin.remove_suffix(1);
  std::string result(origin);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 would be where char is signed.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

// Expects text already passed through normalizedOrigin: the scheme is compared in lower case, and
// blanks at the ends are not trimmed here.
bool isOrigin(std::string_view origin) {
  std::size_t hostStart = 0;
  if (origin.starts_with("https://")) {
    hostStart = 8;
  } else if (origin.starts_with("http://")) {
    hostStart = 7;
  } else {
    return false;
  }
  std::string_view rest = origin.substr(hostStart);
  // An IPv6 host is bracketed; its colons are not the port's.
  std::size_t hostEnd = rest.starts_with('[') ? rest.find(']') : rest.find(':');
  if (rest.starts_with('[')) {
    if (hostEnd == std::string_view::npos) return false;
    // Moves past the bracket so that it belongs to the host: in "[::1]:8080" the bracket is at 4,
    // hostEnd becomes 5, and rest[5] is the colon before the port.
    ++hostEnd;
  }
  const std::string_view host = rest.substr(0, hostEnd);
  if (host.empty() || host.find_first_of("/?#@ \t") != std::string_view::npos) return false;
  // Without a port the host runs to the end. This must be settled before rest[hostEnd] is read,
  // which would otherwise be out of range.
  if (hostEnd == std::string_view::npos || hostEnd == rest.size()) return true;
  if (rest[hostEnd] != ':') return false;
  const std::string_view port = rest.substr(hostEnd + 1);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The port must be all digits and within 1 to 65535: "host:" has none, "host:80/x" stops early,
  // and a number too big for unsigned sets the error.
  return !port.empty() && error == std::errc() && end == port.data() + port.size() && value > 0 &&
         value <= 65535;
}

std::vector<std::string> allowedOriginsFromText(std::string_view text) {
  std::vector<std::string> origins;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Trimming also removes the carriage return left by "\r\n" line ends, and blank lines come out
    // empty and are dropped.
    std::string origin = normalizedOrigin(text.substr(0, end));
    if (!origin.empty()) origins.push_back(std::move(origin));
    // The last line has no newline. Without this break, npos + 1 would wrap to 0, nothing would be
    // removed and the loop would not end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return origins;
}

// Puts newlines between entries and none after the last, so allowedOriginsFromText gives back the
// same list when the entries are normalized and not empty.
std::string allowedOriginsText(const std::vector<std::string>& origins) {
  std::string text;
  for (const auto& origin : origins) {
    if (!text.empty()) text += '\n';
    text += origin;
  }
  return text;
}

}  // namespace printagent
