// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace printagent {

/// One release listed in an appcast feed.
struct AppcastItem {
  /// The version compared against ours (sparkle:version, else sparkle:shortVersionString).
  std::string version;
  /// The version shown to the user (sparkle:shortVersionString, else sparkle:version).
  std::string displayVersion;
  /// Where the release can be downloaded (the enclosure's url, else the item's link).
  std::string url;
  friend bool operator==(const AppcastItem&, const AppcastItem&) = default;
};

/// The releases of an RSS appcast (channel/item, versions from sparkle: elements or from the
/// enclosure's sparkle: attributes); items without a version are left out. Nothing when the
/// text is not an RSS document.
std::optional<std::vector<AppcastItem>> parseAppcast(std::string_view xml);

/// Orders version texts component by component: numbers numerically ("1.10" > "1.9"), missing
/// trailing components as zero ("1.2" == "1.2.0"), a component with a suffix before the same
/// number without one ("1.0b1" < "1.0"). Negative, zero or positive like strcmp.
int compareVersions(std::string_view a, std::string_view b);

/// The item with the highest version, or nothing for an empty list.
std::optional<AppcastItem> newestItem(const std::vector<AppcastItem>& items);

}  // namespace printagent
