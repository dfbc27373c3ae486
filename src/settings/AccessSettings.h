// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

#include "settings/UserDefaults.h"

namespace printagent {

/// Who may reach the print server, as the settings say it, checked so that trust fails closed:
/// when a setting that decides it is unusable, every web page is refused and `problems` says
/// why; it never falls back to "every web site". A key that is absent and not locked keeps its
/// documented default (this computer only; every web site).
struct AccessSettings {
  /// Listen on 127.0.0.1 and ::1 only; also whenever the settings are unusable.
  bool loopbackOnly = true;
  /// The origins whose pages may print, normalised; empty: every web site (only when problems
  /// is empty too).
  std::vector<std::string> allowedOrigins;
  /// One sentence per unusable setting; not empty: every web page is refused.
  std::vector<std::string> problems;

  bool refusesWebPages() const { return !problems.empty(); }

  /// Reads "ListenAddress", "AllowedOrigins" and, for a lock without a usable value, "MaxPages".
  /// Unusable: "AllowedOrigins" present but not an array of origins (isOrigin); "ListenAddress"
  /// present but neither "all" nor "loopback" (any case); any of them locked by the
  /// administrator without a usable value; an administrator's settings file that was skipped
  /// (what it locked is unknown).
  static AccessSettings read(const UserDefaults& settings);

  friend bool operator==(const AccessSettings&, const AccessSettings&) = default;
};

}  // namespace printagent
