// SPDX-License-Identifier: Apache-2.0
#include "cli/OptionValues.h"

#include <charconv>
#include <cmath>

#include "settings/SettingsStore.h"

namespace printagent {

namespace {

// Turns the text of command-line options into checked values, returning nothing when any part is
// unusable. Numbers must take up the whole text, and lists are cut by this helper, which keeps
// empty parts: "a,,b" gives three and an empty text gives one. Paper sizes and margins are built
// on number(), while origins are normalised before they are checked.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

std::optional<double> OptionValues::number(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test refuses trailing text such as "12mm"; the finite test is needed because
  // from_chars also reads "inf" and "nan".
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value))
    return std::nullopt;
  return value + 0.0;  // no negative zero
}

std::optional<std::int64_t> OptionValues::count(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for 64 bits is reported in `error`, so it is refused rather than cut down.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1)
    return std::nullopt;
  return value;
}

std::optional<PaperSize> OptionValues::paper(std::string_view text) {
  const auto parts = split(text, 'x');
  // "210x297" gives two parts; "210" and "210x297x1" are refused. The separator is a lower-case x
  // only.
  if (parts.size() != 2) return std::nullopt;
  const auto width = number(parts[0]);
  const auto height = number(parts[1]);
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  return PaperSize{*width, *height};
}

std::optional<PaperMargins> OptionValues::margins(std::string_view text) {
  const auto parts = split(text, ',');
  // All four sides must be given, as there is no short form. Zero is allowed here, unlike in
  // paper().
  if (parts.size() != 4) return std::nullopt;
  double values[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const auto value = number(parts[i]);
    if (!value || *value < 0) return std::nullopt;
    values[i] = *value;
  }
  return PaperMargins{values[0], values[1], values[2], values[3]};
}

std::optional<std::uint16_t> OptionValues::port(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing into a wider type lets 65536 be seen and refused before the cast, which would turn it
  // into 0. A minus sign does not parse for an unsigned type.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 ||
      value > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<std::vector<std::string>> OptionValues::origins(std::string_view text) {
  std::vector<std::string> origins;
  // Needed because split() would return one empty part, which would then be checked as an origin
  // instead of meaning an empty list.
  if (text.empty()) return origins;
  for (const auto part : split(text, ',')) {
    std::string origin = normalizedOrigin(part);
    // One unusable origin rejects the whole list, so no part of it is used.
    if (!isOrigin(origin)) return std::nullopt;
    origins.push_back(std::move(origin));
  }
  return origins;
}

std::optional<std::string> OptionValues::pageOrigin(std::string_view text) {
  std::string origin = normalizedOrigin(text);
  // "null" is let through by name here but gets no such exception in origins().
  if (origin != "null" && !isOrigin(origin)) return std::nullopt;
  return origin;
}

}  // namespace printagent
