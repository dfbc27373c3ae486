// SPDX-License-Identifier: Apache-2.0
#include "cli/BrowserPolicyCommand.h"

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

#include "cli/CommandSettings.h"
#include "settings/SettingsStore.h"

namespace printagent {

namespace {

namespace fs = std::filesystem;

// The managed policy folders the browsers read, relative to the policy root.
constexpr std::string_view kPolicyFolders[] = {"etc/chromium/policies/managed",
                                               "etc/opt/chrome/policies/managed"};
constexpr std::string_view kPolicyFileName = "print-agent.json";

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

bool writeAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    written += static_cast<std::size_t>(n);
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

int removePolicy(const std::vector<fs::path>& files, std::FILE* out, std::FILE* err) {
  int status = 0;
  bool removed = false;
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
  if (!removed && status == 0) std::fprintf(out, "No Print Agent browser policy was installed.\n");
  return status;
}

}  // namespace

int BrowserPolicyCommand::run(const CommandLine& options, std::FILE* out, std::FILE* err) {
  // The origins first: a bad one is a bad command line, whoever runs it.
  std::vector<std::string> origins;
  if (!options.removePolicy && options.policyOrigins) {
    for (const auto& given : *options.policyOrigins) {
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

  const bool systemFolders = options.policyRoot.lexically_normal() == fs::path("/");
  if (systemFolders && ::geteuid() != 0) {
    std::fprintf(err,
                 "print-agent: browser-policy changes the browsers' policy folders in /etc and "
                 "must run as root (sudo); nothing was changed\n");
    return 1;
  }
  const std::vector<fs::path> files = policyFiles(options.policyRoot);
  if (options.removePolicy) return removePolicy(files, out, err);

  if (!options.policyOrigins) {
    JsonFileUserDefaults defaults = CommandSettings::open(options);
    if (!defaults.reload())
      std::fprintf(err, "print-agent: warning: the settings file %s is unreadable\n",
                   defaults.path().c_str());
    for (const auto& stored : readAllowedOrigins(defaults)) {
      auto origin = policyOrigin(stored);
      if (!origin) {
        std::fprintf(err,
                     "print-agent: the allowed web site \"%s\" in %s is not an origin a browser "
                     "policy can list; correct it with print-agent access --allowed-origins, or "
                     "give --allow; nothing was written\n",
                     stored.c_str(), defaults.path().c_str());
        return 1;
      }
      origins.push_back(std::move(*origin));
    }
    if (origins.empty()) {
      std::fprintf(err,
                   "print-agent: no web sites to allow: give --allow ORIGIN,... or set the "
                   "allowed web sites in %s (print-agent access --allowed-origins); nothing "
                   "was written\n",
                   defaults.path().c_str());
      return 1;
    }
  }

  std::vector<std::string> listed;
  for (auto& origin : origins) {
    if (std::find(listed.begin(), listed.end(), origin) == listed.end())
      listed.push_back(std::move(origin));
  }
  nlohmann::json policy = nlohmann::json::object();
  for (const char* key : kPolicyKeys) policy[key] = listed;
  const std::string text = policy.dump(2) + "\n";
  for (const auto& file : files) {
    int error = 0;
    if (!makeFolders(file.parent_path(), error) || !replaceFile(file, text, error)) {
      std::fprintf(err, "print-agent: could not write %s: %s\n", file.c_str(),
                   errorText(error).c_str());
      return 1;
    }
    std::fprintf(out, "Wrote %s\n", file.c_str());
  }
  std::fprintf(out,
               "Chromium and Google Chrome let these web sites connect to Print Agent "
               "without asking (restart open browsers to be sure):\n");
  for (const auto& origin : listed) std::fprintf(out, "  %s\n", origin.c_str());
  return 0;
}

}  // namespace printagent
