// SPDX-License-Identifier: Apache-2.0
#include "updates/Appcast.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>

namespace printagent {

namespace {

// Turns the text of a release feed into a list of items and picks the newest one. parseAppcast
// copies trimmed texts out of the XML tree, so the items outlive it. newestItem ranks them with
// compareVersions, which splits both versions at the dots and lets the first unequal component
// decide.
std::string trimmed(std::string_view text) {
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Splits at each dot and keeps empty pieces, so the result has at least one entry: "1.10" gives
// "1" and "10", "" gives one empty piece. The views point into the caller's text and must not
// outlive it.
std::vector<std::string_view> components(std::string_view version) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = version.find('.', start);
    parts.push_back(version.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Compares two components: the leading number, then the suffix, where no suffix is higher.
int compareComponents(std::string_view a, std::string_view b) {
  const auto split = [](std::string_view part) {
    std::size_t digits = 0;
    while (digits < part.size() && std::isdigit(static_cast<unsigned char>(part[digits]))) ++digits;
    // Leading zeros are dropped down to one digit ("007" becomes "7"), because the length test
    // below takes the longer number as the larger.
    std::string_view number = part.substr(0, digits);
    while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
    return std::pair{number, part.substr(digits)};
  };
  const auto [numberA, suffixA] = split(a);
  const auto [numberB, suffixB] = split(b);
  // Comparing length first and text second orders the numbers without converting them, so a long
  // build number cannot overflow: "10" beats "9" by length, "12" beats "10" by text.
  if (numberA.size() != numberB.size()) return numberA.size() < numberB.size() ? -1 : 1;
  if (const int order = numberA.compare(numberB); order != 0) return order < 0 ? -1 : 1;
  if (suffixA == suffixB) return 0;
  if (suffixA.empty()) return 1;
  if (suffixB.empty()) return -1;
  return suffixA < suffixB ? -1 : 1;
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
  const auto partsA = components(a);
  const auto partsB = components(b);
  const std::size_t count = std::max(partsA.size(), partsB.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view partA = i < partsA.size() ? partsA[i] : "0";
    const std::string_view partB = i < partsB.size() ? partsB[i] : "0";
    if (const int order = compareComponents(partA, partB); order != 0) return order;
  }
  return 0;
}

std::optional<std::vector<AppcastItem>> parseAppcast(std::string_view xml) {
  pugi::xml_document document;
  const auto parsed = document.load_buffer(xml.data(), xml.size(), pugi::parse_default);
  if (!parsed) return std::nullopt;
  const pugi::xml_node channel = document.child("rss").child("channel");
  if (!channel) return std::nullopt;

  std::vector<AppcastItem> items;
  for (const pugi::xml_node item : channel.children("item")) {
    // Without an enclosure this is a null node whose attributes read as empty text, so the
    // fallbacks below still work.
    const pugi::xml_node enclosure = item.child("enclosure");
    const auto firstOf = [](std::initializer_list<std::string> candidates) {
      for (const auto& candidate : candidates) {
        if (!candidate.empty()) return candidate;
      }
      return std::string();
    };
    const std::string version = firstOf({trimmed(item.child_value("sparkle:version")),
                                         trimmed(enclosure.attribute("sparkle:version").value())});
    const std::string shortVersion =
        firstOf({trimmed(item.child_value("sparkle:shortVersionString")),
                 trimmed(enclosure.attribute("sparkle:shortVersionString").value())});
    if (version.empty() && shortVersion.empty()) continue;
    items.push_back({version.empty() ? shortVersion : version,
                     shortVersion.empty() ? version : shortVersion,
                     firstOf({trimmed(enclosure.attribute("url").value()),
                              trimmed(item.child_value("link"))})});
  }
  // A channel without usable items gives an empty list, not nothing; UpdateChecker reports that as
  // up to date rather than failed.
  return items;
}

std::optional<AppcastItem> newestItem(const std::vector<AppcastItem>& items) {
  if (items.empty()) return std::nullopt;
  // The dereference relies on the empty check above. Among equal versions the first in the list
  // wins.
  return *std::max_element(items.begin(), items.end(), [](const auto& a, const auto& b) {
    return compareVersions(a.version, b.version) < 0;
  });
}

}  // namespace printagent
