// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli/Command.h"

namespace printagent {

/// "browser-policy": writes the managed policy file print-agent.json of Chromium
/// (etc/chromium/policies/managed), Google Chrome (etc/opt/chrome/policies/managed), Microsoft
/// Edge (etc/opt/edge/policies/managed) and Brave (etc/brave/policies/managed) under
/// the --policy-root folder, which let the listed web sites reach this computer without the
/// browsers' Local Network Access prompt, and adds their host names to "SkipDomains" of the
/// "LocalNetworkAccess" policy in Firefox's policies.json (etc/firefox/policies and
/// etc/firefox-esr/policies), keeping every other policy and recording what it added beside the
/// file. With --remove it deletes its own files and takes out of policies.json only
/// what it added. The web sites come from --allow, else from the administrator's settings
/// (ManagedSettings::defaultFolder) under the --settings file, read only when it
/// is a regular file of at most 1 MiB (no link, FIFO or device); settings that make the agent
/// refuse every web page write nothing.
class BrowserPolicyCommand final : public Command {
 public:
  std::vector<std::string_view> words() const override { return {"browser-policy"}; }
  std::vector<std::string_view> synopsis() const override;
  std::string_view description() const override;
  void declare(ArgumentParser& parser) override;
  /// --allow and --remove exclude each other.
  ArgumentParser::Result check() override;
  /// Returns 0 done; 1 when run for the system's folders by a user other than root, when
  /// there is no web site to allow, the settings are unusable or a stored site cannot be
  /// listed, or when a file could not be read, written or removed; 2 when a given origin cannot
  /// be listed in a policy.
  int run(std::FILE* out, std::FILE* err) override;

 private:
  /// The web sites to allow; absent: the allowed web sites of the settings.
  std::optional<std::vector<std::string>> origins_;
  /// Take out what the command added instead.
  bool remove_ = false;
  /// The folder the browsers' /etc and /usr paths are taken under.
  std::filesystem::path root_ = "/";
};

}  // namespace printagent
