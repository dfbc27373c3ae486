// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdio>

#include "cli/CommandLine.h"

namespace printagent {

/// "browser-policy": writes the managed policy files of Chromium
/// (etc/chromium/policies/managed/print-agent.json) and Google Chrome
/// (etc/opt/chrome/policies/managed/print-agent.json) under options.policyRoot, which let the
/// listed web sites reach this computer without the browsers' Local Network Access prompt;
/// with options.removePolicy it deletes both files.
class BrowserPolicyCommand {
 public:
  /// Returns 0 done; 1 when run for the system's folders by a user other than root, when
  /// there is no web site to allow or a stored one is unusable, or when a file could not be
  /// written or removed; 2 when a given origin cannot be listed in a policy.
  static int run(const CommandLine& options, std::FILE* out, std::FILE* err);
};

}  // namespace printagent
