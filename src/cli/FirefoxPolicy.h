// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace printagent {

/// Firefox's enterprise policy "LocalNetworkAccess" in a policies.json
/// ({"policies": {"LocalNetworkAccess": {"Enabled", "EnablePrompting", "BlockTrackers",
/// "SkipDomains": [host names], "Locked"}}}): the host names whose pages skip Firefox's Local
/// Network Access checks are added to what the file holds, and taken out again, without
/// touching any other policy or host name. What an addition added is kept (see Added) so that a
/// removal takes out exactly that.
class FirefoxPolicy {
 public:
  /// What one addition put into a policies.json that was not there before.
  struct Added {
    /// The file itself did not exist.
    bool file = false;
    /// "LocalNetworkAccess" did not exist (it was made as {"Enabled": true, "SkipDomains"}).
    bool policy = false;
    /// "SkipDomains" did not exist in it.
    bool list = false;
    /// The host names added to "SkipDomains".
    std::vector<std::string> hosts;

    nlohmann::json encode() const;
    /// Nothing when the record is not one.
    static std::optional<Added> decode(const nlohmann::json& record);
    friend bool operator==(const Added&, const Added&) = default;
  };

  /// The host name Firefox compares for an origin "scheme://host[:port]": the host, an IPv6
  /// address without its brackets.
  static std::string hostOf(const std::string& origin);

  /// Adds the hosts to the document's SkipDomains, making what is missing; `added` tells what
  /// was added (its `file` is left as it is). False, the document unchanged, when the document
  /// is not a policies.json this can change (not an object, or "policies",
  /// "LocalNetworkAccess" or "SkipDomains" of another kind).
  static bool add(nlohmann::json& document, const std::vector<std::string>& hosts, Added& added);

  /// Takes out what `added` put in: its hosts, and "SkipDomains" and "LocalNetworkAccess" when
  /// it made them and nothing else is left in them. Anything else is kept.
  static void remove(nlohmann::json& document, const Added& added);
};

}  // namespace printagent
