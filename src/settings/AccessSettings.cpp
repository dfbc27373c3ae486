// SPDX-License-Identifier: Apache-2.0
#include "settings/AccessSettings.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "settings/SettingsStore.h"

namespace printagent {

namespace {

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The stored value, or nothing; a locked key without a value adds a problem.
std::optional<nlohmann::json> lockedOrStored(const UserDefaults& settings, const char* key,
                                             std::vector<std::string>& problems) {
  auto stored = settings.objectForKey(key);
  if (!stored && settings.isLocked(key)) {
    problems.push_back(std::string(key) + " is locked by the administrator but has no value");
  }
  return stored;
}

// Who set the value, for a problem's sentence.
std::string whose(const UserDefaults& settings, const char* key) {
  return settings.isLocked(key) ? " (set by the administrator)" : "";
}

// JSON text of a value, shortened for a sentence.
std::string shown(const nlohmann::json& value) {
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (text.size() > 80) text = text.substr(0, 77) + "...";
  return text;
}

void readAllowedOrigins(const UserDefaults& settings, AccessSettings& access) {
  const auto stored = lockedOrStored(settings, kAllowedOriginsKey, access.problems);
  if (!stored) return;
  if (!stored->is_array()) {
    access.problems.push_back(std::string(kAllowedOriginsKey) +
                              whose(settings, kAllowedOriginsKey) + " is " + shown(*stored) +
                              ", not a list of web site origins");
    return;
  }
  for (const auto& element : *stored) {
    std::string origin = element.is_string() ? normalizedOrigin(element.get<std::string>()) : "";
    if (!isOrigin(origin)) {
      access.problems.push_back(std::string(kAllowedOriginsKey) +
                                whose(settings, kAllowedOriginsKey) + " holds " + shown(element) +
                                ", which is not a web site origin (https://host[:port])");
      continue;
    }
    if (std::find(access.allowedOrigins.begin(), access.allowedOrigins.end(), origin) ==
        access.allowedOrigins.end()) {
      access.allowedOrigins.push_back(std::move(origin));
    }
  }
}

void readListenAddress(const UserDefaults& settings, AccessSettings& access) {
  const auto stored = lockedOrStored(settings, kListenAddressKey, access.problems);
  if (!stored) return;
  const std::string value = stored->is_string() ? lowered(stored->get<std::string>()) : "";
  if (value == kListenAddressAll) {
    access.loopbackOnly = false;
  } else if (value != kListenAddressLoopback) {
    access.problems.push_back(std::string(kListenAddressKey) + whose(settings, kListenAddressKey) +
                              " is " + shown(*stored) + ", neither \"loopback\" nor \"all\"");
  }
}

// A page limit the administrator locked and that cannot be read would be lifted to the default
// without a word: refused instead. An unlocked one keeps its documented default.
void readLockedMaxPages(const UserDefaults& settings, AccessSettings& access) {
  if (!settings.isLocked(kMaxPagesKey)) return;
  const auto stored = lockedOrStored(settings, kMaxPagesKey, access.problems);
  if (!stored) return;
  // readMaxPages gives the default for anything unusable; a stored default is usable.
  const bool usable = stored->is_number() && (readMaxPages(settings) != defaultMaxPages ||
                                              *stored == nlohmann::json(defaultMaxPages));
  if (!usable) {
    access.problems.push_back(std::string(kMaxPagesKey) + " (set by the administrator) is " +
                              shown(*stored) + ", not a whole number of pages of at least 1");
  }
}

}  // namespace

AccessSettings AccessSettings::read(const UserDefaults& settings) {
  AccessSettings access;
  for (const auto& skipped : settings.skippedManagedFiles()) {
    access.problems.push_back("the administrator's settings file " + skipped +
                              " (skipped: what it sets or locks is unknown)");
  }
  readListenAddress(settings, access);
  readAllowedOrigins(settings, access);
  readLockedMaxPages(settings, access);
  if (access.refusesWebPages()) {
    // Nothing an unusable setting might have allowed: this computer only, no web page.
    access.loopbackOnly = true;
    access.allowedOrigins.clear();
  }
  return access;
}

}  // namespace printagent
