// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/BrowserPolicyCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/FirefoxPolicy.h"
#include "cli/OptionValues.h"
#include "platform/WriteAll.h"
#include "settings/AccessSettings.h"
#include "settings/InMemoryUserDefaults.h"
#include "settings/LayeredUserDefaults.h"
#include "settings/ManagedSettings.h"
#include "settings/RegularFile.h"
#include "settings/SettingsStore.h"

namespace printagent {

namespace {

namespace fs = std::filesystem;

// The managed policy folders the Chromium browsers read, relative to the policy root.
constexpr std::string_view kPolicyFolders[] = {
    "etc/chromium/policies/managed", "etc/opt/chrome/policies/managed",
    "etc/opt/edge/policies/managed", "etc/brave/policies/managed"};
constexpr std::string_view kPolicyFileName = "print-agent.json";

// Firefox's system-wide policies.json (Firefox; Debian's firefox-esr), each with the policies
// its package ships in the installation's distribution folder: Firefox reads the /etc file
// instead of that one once it exists.
struct FirefoxTarget {
  std::string_view policies;
  std::string_view distribution;
};
constexpr FirefoxTarget kFirefoxTargets[] = {
    {"etc/firefox/policies/policies.json", "usr/lib/firefox/distribution/policies.json"},
    {"etc/firefox-esr/policies/policies.json", "usr/lib/firefox-esr/distribution/policies.json"},
};
// Beside a policies.json: what this command added to it, so that --remove takes out only that.
constexpr std::string_view kFirefoxRecordName = "print-agent-added.json";

// A settings file named on the command line is read by root: only a regular file of this size.
constexpr std::size_t kMaxSettingsBytes = 1024 * 1024;
// Policy files are the administrator's: refused past this size rather than read whole.
constexpr std::size_t kMaxPolicyBytes = 4 * 1024 * 1024;

// Chromium's older and newer names for the sites exempt from its Local Network Access checks.
constexpr const char* kPolicyKeys[] = {"LocalNetworkAccessAllowedForUrls",
                                       "LoopbackNetworkAllowedForUrls"};

bool isPort(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size() && value > 0 &&
         value <= 65535;
}

// A host name of dot-separated labels of letters, digits and inner hyphens, or an IPv4
// address; nothing a policy pattern would read as a wildcard or a path.
bool isHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    const std::string_view label = host.substr(start, dot == host.npos ? host.npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (const char c : label) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    if (dot == host.npos) return true;
    start = dot + 1;
  }
}

// The origin as a policy lists it (normalised as the agent compares origins), or nothing when
// it is not http(s)://host[:port] with a plain host name, IPv4 or bracketed IPv6 address.
std::optional<std::string> policyOrigin(std::string_view text) {
  std::string origin = normalizedOrigin(text);
  std::string_view rest = origin;
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  std::string_view afterHost;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == rest.npos || close < 3) return std::nullopt;
    const std::string_view address = rest.substr(1, close - 1);
    if (address.find(':') == address.npos ||
        address.find_first_not_of("0123456789abcdef:.") != address.npos)
      return std::nullopt;
    afterHost = rest.substr(close + 1);
  } else {
    const std::size_t colon = rest.find(':');
    if (!isHostName(rest.substr(0, colon))) return std::nullopt;
    afterHost = colon == rest.npos ? std::string_view() : rest.substr(colon);
  }
  if (!afterHost.empty() && (afterHost.front() != ':' || !isPort(afterHost.substr(1))))
    return std::nullopt;
  return origin;
}

std::string errorText(int error) {
  return std::strerror(error);
}

// Makes the missing folders of `folder` with mode 0755 (whatever the umask); false with
// `error` set when one cannot be made.
bool makeFolders(const fs::path& folder, int& error) {
  fs::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0755) == 0) {
      ::chmod(partial.c_str(), 0755);
    } else if (errno != EEXIST) {
      error = errno;
      return false;
    }
  }
  return true;
}

// Replaces `file` with the text, readable by everyone (0644): a hidden temp file in the same
// folder (no browser takes it for a policy), written and synced, then renamed over the file,
// so that a browser reads either the old or the new policy. False with `error` set on failure.
bool replaceFile(const fs::path& file, const std::string& text, int& error) {
  std::string tempName =
      (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(tempName.data(), O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  bool done = ::fchmod(fd, 0644) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
  if (!done) error = errno;
  if (::close(fd) != 0 && done) {
    error = errno;
    done = false;
  }
  if (done && ::rename(tempName.c_str(), file.c_str()) != 0) {
    error = errno;
    done = false;
  }
  if (!done) {
    ::unlink(tempName.c_str());
    return false;
  }
  const int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);  // makes the rename itself durable
    ::close(folder);
  }
  return true;
}

std::vector<fs::path> policyFiles(const fs::path& root) {
  std::vector<fs::path> files;
  for (const auto folder : kPolicyFolders) files.push_back(root / folder / kPolicyFileName);
  return files;
}

int removePolicy(const std::vector<fs::path>& files, std::FILE* out, std::FILE* err,
                 bool& removed) {
  int status = 0;
  for (const auto& file : files) {
    if (::unlink(file.c_str()) == 0) {
      std::fprintf(out, "Removed %s\n", file.c_str());
      removed = true;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      std::fprintf(err, "print-agent: could not remove %s: %s\n", file.c_str(),
                   errorText(errno).c_str());
      status = 1;
    }
  }
  return status;
}

// A JSON file of the policy folders, read as a regular file of bounded size. `document` is left
// as it is when the file is absent; false (with the reason on `err`) when it is there but is not
// a regular file, cannot be read or is not a JSON object.
bool readJsonFile(const fs::path& file, bool followLinks, bool& exists, nlohmann::json& document,
                  std::FILE* err) {
  const RegularFile read = RegularFile::read(file, {kMaxPolicyBytes, followLinks});
  exists = read.status() != RegularFile::Status::absent;
  if (!exists) return true;
  if (read.status() != RegularFile::Status::read) {
    std::fprintf(err, "print-agent: %s %s; it was not changed\n", file.c_str(),
                 read.problem().c_str());
    return false;
  }
  nlohmann::json parsed = nlohmann::json::parse(read.text(), nullptr, false);
  if (!parsed.is_object()) {
    std::fprintf(err, "print-agent: %s is not a JSON object; it was not changed\n", file.c_str());
    return false;
  }
  document = std::move(parsed);
  return true;
}

// The policies a package ships in its distribution folder, or an empty policies.json.
nlohmann::json distributionPolicies(const fs::path& file) {
  const RegularFile read = RegularFile::read(file, {kMaxPolicyBytes, true});
  if (read.status() == RegularFile::Status::read) {
    nlohmann::json parsed = nlohmann::json::parse(read.text(), nullptr, false);
    if (parsed.is_object()) return parsed;
  }
  return nlohmann::json{{"policies", nlohmann::json::object()}};
}

bool writeJson(const fs::path& file, const nlohmann::json& document, std::FILE* err) {
  int error = 0;
  if (!makeFolders(file.parent_path(), error) ||
      !replaceFile(file, document.dump(2) + "\n", error)) {
    std::fprintf(err, "print-agent: could not write %s: %s\n", file.c_str(),
                 errorText(error).c_str());
    return false;
  }
  return true;
}

// Adds the hosts to one Firefox policies.json, after taking out what an earlier run added.
bool addFirefoxPolicy(const fs::path& root, const FirefoxTarget& target,
                      const std::vector<std::string>& hosts, std::FILE* out, std::FILE* err) {
  const fs::path file = root / target.policies;
  const fs::path recordFile = file.parent_path() / kFirefoxRecordName;
  bool recorded = false;
  nlohmann::json record;
  if (!readJsonFile(recordFile, false, recorded, record, err)) return false;
  const auto previous = recorded ? FirefoxPolicy::Added::decode(record) : std::nullopt;

  bool exists = false;
  nlohmann::json document;
  if (!readJsonFile(file, false, exists, document, err)) return false;
  // A new /etc file hides the distribution's: it starts with the policies that one holds.
  if (!exists) document = distributionPolicies(root / target.distribution);
  if (previous) FirefoxPolicy::remove(document, *previous);
  FirefoxPolicy::Added added;
  if (!FirefoxPolicy::add(document, hosts, added)) {
    std::fprintf(err,
                 "print-agent: %s holds \"policies\", \"LocalNetworkAccess\" or \"SkipDomains\" "
                 "of another kind; it was not changed\n",
                 file.c_str());
    return false;
  }
  added.file = previous ? previous->file || !exists : !exists;
  // Keeps what an earlier run made, so that --remove still takes it out.
  if (previous) {
    added.policy = added.policy || previous->policy;
    added.list = added.list || previous->list;
  }
  // The record first: a removal after a failure in between finds nothing more than it names.
  if (!writeJson(recordFile, added.encode(), err) || !writeJson(file, document, err)) return false;
  std::fprintf(out, "Wrote %s\n", file.c_str());
  return true;
}

// Takes out of one Firefox policies.json what this command added to it.
bool removeFirefoxPolicy(const fs::path& root, const FirefoxTarget& target, std::FILE* out,
                         std::FILE* err, bool& removed) {
  const fs::path file = root / target.policies;
  const fs::path recordFile = file.parent_path() / kFirefoxRecordName;
  bool recorded = false;
  nlohmann::json record;
  if (!readJsonFile(recordFile, false, recorded, record, err)) return false;
  if (!recorded) return true;
  const auto added = FirefoxPolicy::Added::decode(record);
  if (!added) {
    std::fprintf(err, "print-agent: %s is not a record of this command; nothing was changed\n",
                 recordFile.c_str());
    return false;
  }
  bool exists = false;
  nlohmann::json document;
  if (!readJsonFile(file, false, exists, document, err)) return false;
  if (exists) {
    FirefoxPolicy::remove(document, *added);
    const nlohmann::json seed = distributionPolicies(root / target.distribution);
    // A file this command made goes when it holds nothing more than it started with.
    if (added->file && (document == seed || document == nlohmann::json{{"policies", {}}})) {
      if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        std::fprintf(err, "print-agent: could not remove %s: %s\n", file.c_str(),
                     errorText(errno).c_str());
        return false;
      }
      std::fprintf(out, "Removed %s\n", file.c_str());
    } else {
      if (!writeJson(file, document, err)) return false;
      std::fprintf(out, "Took Print Agent's sites out of %s\n", file.c_str());
    }
  }
  ::unlink(recordFile.c_str());
  removed = true;
  return true;
}

// The allowed web sites as the agent reads them: the administrator's settings, and over them
// the settings file --settings names, read only when it is a regular file. Nothing (with the
// reason on `err`) when they cannot be used.
std::optional<std::vector<std::string>> storedOrigins(const std::optional<fs::path>& settingsFile,
                                                      std::FILE* err) {
  nlohmann::json userValues = nlohmann::json::object();
  std::string source = ManagedSettings::defaultFolder().string();
  if (settingsFile) {
    const fs::path& file = *settingsFile;
    source += " and " + file.string();
    // Root reads a file a user may have made: no link, no FIFO or device, nothing huge.
    const RegularFile read = RegularFile::read(file, {kMaxSettingsBytes, false});
    if (read.status() == RegularFile::Status::read) {
      userValues = nlohmann::json::parse(read.text(), nullptr, false);
      if (!userValues.is_object()) {
        std::fprintf(err,
                     "print-agent: the settings file %s is not a JSON object; nothing was "
                     "written\n",
                     file.c_str());
        return std::nullopt;
      }
    } else if (read.status() != RegularFile::Status::absent) {
      std::fprintf(err, "print-agent: the settings file %s %s; nothing was written\n", file.c_str(),
                   read.problem().c_str());
      return std::nullopt;
    }
  }
  InMemoryUserDefaults user(std::move(userValues));
  const LayeredUserDefaults settings(user, ManagedSettings::load(ManagedSettings::defaultFolder()));
  const AccessSettings access = AccessSettings::read(settings);
  if (access.refusesWebPages()) {
    std::fprintf(err,
                 "print-agent: the settings of who may print (%s) are unusable, so the agent "
                 "refuses every web page; nothing was written:\n",
                 source.c_str());
    for (const auto& problem : access.problems) std::fprintf(err, "  %s\n", problem.c_str());
    return std::nullopt;
  }
  std::vector<std::string> origins;
  for (const auto& stored : access.allowedOrigins) {
    auto origin = policyOrigin(stored);
    if (!origin) {
      std::fprintf(err,
                   "print-agent: the allowed web site \"%s\" (%s) is not an origin a browser "
                   "policy can list; correct it with print-agent access --allowed-origins, or "
                   "give --allow; nothing was written\n",
                   stored.c_str(), source.c_str());
      return std::nullopt;
    }
    origins.push_back(std::move(*origin));
  }
  if (origins.empty()) {
    std::fprintf(err,
                 "print-agent: no web sites to allow: give --allow ORIGIN,... or set the allowed "
                 "web sites (%s; print-agent access --allowed-origins); nothing was written\n",
                 source.c_str());
    return std::nullopt;
  }
  return origins;
}

}  // namespace

std::vector<std::string_view> BrowserPolicyCommand::synopsis() const {
  return {
      "browser-policy [--allow ORIGIN,...|--remove] [--settings FILE]\n"
      "[--policy-root DIR]"};
}

std::string_view BrowserPolicyCommand::description() const {
  return "as root: let the web sites ORIGIN,... (default: the allowed web\n"
         "sites of /etc/print-agent, under those of the --settings FILE)\n"
         "connect to Print Agent without the browser asking: managed\n"
         "policies print-agent.json for Chromium, Google Chrome, Microsoft\n"
         "Edge and Brave, and LocalNetworkAccess in Firefox's\n"
         "policies.json; --remove takes out what it added; --policy-root\n"
         "puts /etc and /usr under DIR instead";
}

void BrowserPolicyCommand::declare(ArgumentParser& parser) {
  parser.value("--allow", ArgumentParser::convert(origins_, OptionValues::origins,
                                                  std::string(OptionValues::kOriginsExpected)));
  parser.flag("--remove", ArgumentParser::set(remove_));
  parser.value("--policy-root", ArgumentParser::store(root_));
}

ArgumentParser::Result BrowserPolicyCommand::check() {
  if (remove_ && origins_) return "--allow and --remove exclude each other";
  return std::nullopt;
}

int BrowserPolicyCommand::run(std::FILE* out, std::FILE* err) {
  // The origins first: a bad one is a bad command line, whoever runs it.
  std::vector<std::string> origins;
  if (!remove_ && origins_) {
    for (const auto& given : *origins_) {
      auto origin = policyOrigin(given);
      if (!origin) {
        std::fprintf(err,
                     "print-agent: \"%s\" is not a web site origin a browser policy can list "
                     "(scheme://host[:port] with http or https and a plain host name or "
                     "address; no wildcards or paths)\n",
                     given.c_str());
        return 2;
      }
      origins.push_back(std::move(*origin));
    }
  }

  const bool systemFolders = root_.lexically_normal() == fs::path("/");
  if (systemFolders && ::geteuid() != 0) {
    std::fprintf(err,
                 "print-agent: browser-policy changes the browsers' policy folders in /etc and "
                 "must run as root (sudo); nothing was changed\n");
    return 1;
  }
  const fs::path& root = root_;
  const std::vector<fs::path> files = policyFiles(root);
  if (remove_) {
    bool removed = false;
    int status = removePolicy(files, out, err, removed);
    for (const auto& target : kFirefoxTargets) {
      if (!removeFirefoxPolicy(root, target, out, err, removed)) status = 1;
    }
    if (!removed && status == 0)
      std::fprintf(out, "No Print Agent browser policy was installed.\n");
    return status;
  }

  if (!origins_) {
    auto stored = storedOrigins(settingsFile(), err);
    if (!stored) return 1;
    origins = std::move(*stored);
  }

  std::vector<std::string> listed;
  for (auto& origin : origins) {
    if (std::find(listed.begin(), listed.end(), origin) == listed.end())
      listed.push_back(std::move(origin));
  }
  nlohmann::json policy = nlohmann::json::object();
  for (const char* key : kPolicyKeys) policy[key] = listed;
  int status = 0;
  for (const auto& file : files) {
    if (!writeJson(file, policy, err)) {
      status = 1;
      continue;
    }
    std::fprintf(out, "Wrote %s\n", file.c_str());
  }
  std::vector<std::string> hosts;
  for (const auto& origin : listed) {
    std::string host = FirefoxPolicy::hostOf(origin);
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
  }
  for (const auto& target : kFirefoxTargets) {
    if (!addFirefoxPolicy(root, target, hosts, out, err)) status = 1;
  }
  std::fprintf(out,
               "Chromium, Google Chrome, Microsoft Edge and Brave let these web sites connect to "
               "Print Agent without asking (restart open browsers to be sure):\n");
  for (const auto& origin : listed) std::fprintf(out, "  %s\n", origin.c_str());
  std::fprintf(out, "Firefox skips its Local Network Access checks for pages of these hosts:\n");
  for (const auto& host : hosts) std::fprintf(out, "  %s\n", host.c_str());
  return status;
}

}  // namespace printagent
