// SPDX-License-Identifier: Apache-2.0
#include "cli/FirefoxPolicy.h"

#include <algorithm>
#include <cctype>

namespace printagent {

namespace {

// Edits the Local Network Access exemption inside a parsed policies.json and can undo its own edit
// later. add() changes the document in memory and fills an Added record; encode() and decode()
// carry that record through JSON, and remove() uses it to tell its own entries from those that
// were there before. Host names are compared in lower case throughout. Reading and writing the
// file, and acting on Added::file, are left to the caller.
constexpr const char* kPolicies = "policies";
constexpr const char* kLocalNetworkAccess = "LocalNetworkAccess";
constexpr const char* kSkipDomains = "SkipDomains";
constexpr const char* kEnabled = "Enabled";

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// `host` must already be in lower case, since only the entries are lowered here. Entries that are
// not strings are passed over.
bool listed(const nlohmann::json& list, const std::string& host) {
  return std::any_of(list.begin(), list.end(), [&](const nlohmann::json& entry) {
    return entry.is_string() && lowered(entry.get<std::string>()) == host;
  });
}

}  // namespace

nlohmann::json FirefoxPolicy::Added::encode() const {
  return {{"file", file}, {"policy", policy}, {"list", list}, {"hosts", hosts}};
}

// Strict: a missing key, a flag that is not a boolean or one host that is not a string rejects the
// whole record, so a removal never works from a partial one.
std::optional<FirefoxPolicy::Added> FirefoxPolicy::Added::decode(const nlohmann::json& record) {
  if (!record.is_object()) return std::nullopt;
  Added added;
  for (auto [key, flag] : {std::pair{"file", &added.file}, std::pair{"policy", &added.policy},
                           std::pair{"list", &added.list}}) {
    const auto found = record.find(key);
    if (found == record.end() || !found->is_boolean()) return std::nullopt;
    *flag = found->get<bool>();
  }
  const auto hosts = record.find("hosts");
  if (hosts == record.end() || !hosts->is_array()) return std::nullopt;
  for (const auto& host : *hosts) {
    if (!host.is_string()) return std::nullopt;
    added.hosts.push_back(host.get<std::string>());
  }
  return added;
}

std::string FirefoxPolicy::hostOf(const std::string& origin) {
  std::string_view rest = origin;
  if (const auto scheme = rest.find("://"); scheme != rest.npos) rest.remove_prefix(scheme + 3);
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    // For "[::1]:8080" the closing bracket is at index 4, so 3 characters from index 1 give "::1".
    // Cutting at the first colon, as below, would leave nothing of such an address.
    return std::string(rest.substr(1, close == rest.npos ? rest.npos : close - 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

bool FirefoxPolicy::add(nlohmann::json& document, const std::vector<std::string>& hosts,
                        Added& added) {
  if (!document.is_object()) return false;
  // The shape is checked with find() all the way down before operator[] is used, because
  // operator[] creates missing keys and a later refusal would leave the document changed.
  const auto policies = document.find(kPolicies);
  if (policies != document.end() && !policies->is_object()) return false;
  if (policies != document.end()) {
    const auto policy = policies->find(kLocalNetworkAccess);
    if (policy != policies->end()) {
      if (!policy->is_object()) return false;
      const auto list = policy->find(kSkipDomains);
      if (list != policy->end() && !list->is_array()) return false;
    }
  }
  nlohmann::json& policy = document[kPolicies][kLocalNetworkAccess];
  // operator[] gives null for a key it has just made. A null already in the file was refused
  // above, so null here means the policy was absent.
  added.policy = policy.is_null();
  // Made enabled, Firefox's default: the exemption is what changes, not the protection.
  if (added.policy) policy = {{kEnabled, true}};
  nlohmann::json& list = policy[kSkipDomains];
  added.list = list.is_null();
  if (added.list) list = nlohmann::json::array();
  added.hosts.clear();
  for (const auto& host : hosts) {
    const std::string name = lowered(host);
    // A host that is already present is not recorded, so remove() will leave it in place. This
    // also drops repeats within `hosts`, as the first one is in the list by then.
    if (listed(list, name)) continue;
    list.push_back(name);
    added.hosts.push_back(name);
  }
  return true;
}

void FirefoxPolicy::remove(nlohmann::json& document, const Added& added) {
  if (!document.is_object()) return;
  const auto policies = document.find(kPolicies);
  if (policies == document.end() || !policies->is_object()) return;
  const auto policy = policies->find(kLocalNetworkAccess);
  if (policy == policies->end() || !policy->is_object()) return;
  const auto list = policy->find(kSkipDomains);
  if (list != policy->end() && list->is_array()) {
    auto& entries = *list;
    for (auto it = entries.begin(); it != entries.end();) {
      const bool ours =
          it->is_string() && std::find(added.hosts.begin(), added.hosts.end(),
                                       lowered(it->get<std::string>())) != added.hosts.end();
      it = ours ? entries.erase(it) : it + 1;
    }
    // The list goes only if the addition made it and no one else's entries remain. This has to
    // come before the test below, which expects a policy without "SkipDomains".
    if (added.list && entries.empty()) policy->erase(list);
  }
  // Made by the addition and holding only what it wrote: taken out whole.
  if (added.policy && (policy->empty() || *policy == nlohmann::json{{kEnabled, true}})) {
    policies->erase(policy);
  }
}

}  // namespace printagent
