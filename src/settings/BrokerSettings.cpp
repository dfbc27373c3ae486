// SPDX-License-Identifier: Apache-2.0
#include "settings/BrokerSettings.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

namespace printagent {

namespace {

// Reads, checks and stores the settings of an MQTT broker connection, and passes the connection's
// status between processes through a small file. readBrokerSettings looks only at the kinds of the
// stored values, so brokerSettingsProblem has to be asked before the settings are used; it runs
// the URL, topic and secret file checks. encodeBrokerSettings writes under the same keys that
// reading uses, so these names are the stored format. writeBrokerStatus and readBrokerStatus
// likewise have to agree on two lines, process id first.
constexpr const char* kUrlKey = "Url";
constexpr const char* kStationKey = "Station";
constexpr const char* kUsernameKey = "Username";
constexpr const char* kPasswordFileKey = "PasswordFile";
constexpr const char* kCertificateFileKey = "CertificateFile";
constexpr const char* kKeyFileKey = "KeyFile";
constexpr const char* kCaFileKey = "CaFile";
constexpr const char* kTopicPrefixKey = "TopicPrefix";

// A text usable as one level of a topic name: not empty, no level separator or wildcard, no
// control characters.
bool isTopicLevel(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  for (const char c : text) {
    // Without the cast, the bytes of a non-ASCII name would be negative where char is signed and
    // would count as control characters. The limit of 128 above is in bytes too, not characters.
    if (c == '/' || c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return false;
    }
  }
  return true;
}

// Levels as isTopicLevel says, joined by '/'.
bool isTopicPrefix(std::string_view text) {
  if (text.empty() || text.size() > 256) return false;
  // Each round checks one level and moves past its '/'. "a//b" and "a/" both fail, because the
  // level after a slash is then empty.
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('/', start);
    if (!isTopicLevel(text.substr(start, end == std::string_view::npos ? end : end - start))) {
      return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace

std::optional<BrokerAddress> parseBrokerUrl(std::string_view url) {
  BrokerAddress address;
  if (url.starts_with("mqtts://")) {
    address.tls = true;
    url.remove_prefix(8);
  } else if (url.starts_with("mqtt://")) {
    url.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  // One closing slash is forgiven. Any other path is refused further down, as '/' is allowed
  // neither in a host nor in a port.
  if (!url.empty() && url.back() == '/') url.remove_suffix(1);
  std::string_view portText;
  if (url.starts_with('[')) {
    const std::size_t close = url.find(']');
    // A bracket at index 1 means "[]", an empty address. For "[::1]:8883" close is 4, the host
    // becomes "::1" and the rest is ":8883".
    if (close == std::string_view::npos || close < 2) return std::nullopt;
    address.host = std::string(url.substr(1, close - 1));
    const std::string_view rest = url.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      portText = rest.substr(1);
      if (portText.empty()) return std::nullopt;
    }
  } else {
    // The first colon ends the host, so an IPv6 address without brackets is not accepted:
    // "fe80::1" leaves ":1" as its port, which is not a number.
    const std::size_t colon = url.find(':');
    address.host = std::string(url.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = url.substr(colon + 1);
      if (portText.empty()) return std::nullopt;
    }
  }
  if (address.host.empty()) return std::nullopt;
  for (const char c : address.host) {
    // The colon is here for bracketed IPv6 addresses; a host from the other branch cannot contain
    // one.
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' || c == '_';
    if (!allowed) return std::nullopt;
  }
  address.port = address.tls ? 8883 : 1883;
  if (!portText.empty()) {
    unsigned port = 0;
    const auto [end, error] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // The range is checked while the port is still an unsigned int, since the cast below would
    // turn 67419 into 1883. Comparing end refuses trailing text, as in "1883x".
    if (error != std::errc() || end != portText.data() + portText.size() || port == 0 ||
        port > 65535) {
      return std::nullopt;
    }
    address.port = static_cast<std::uint16_t>(port);
  }
  return address;
}

std::optional<BrokerSettings> readBrokerSettings(const UserDefaults& defaults) {
  const auto stored = defaults.objectForKey(kBrokerKey);
  if (!stored || !stored->is_object()) return std::nullopt;
  // A missing field and one that is not a string both come back empty, so the checks below need
  // not tell them apart.
  const auto text = [&](const char* key) -> std::string {
    const auto found = stored->find(key);
    return found != stored->end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  BrokerSettings settings;
  settings.url = text(kUrlKey);
  settings.station = text(kStationKey);
  if (settings.url.empty() || settings.station.empty()) return std::nullopt;
  settings.username = text(kUsernameKey);
  settings.passwordFile = text(kPasswordFileKey);
  settings.certificateFile = text(kCertificateFileKey);
  settings.keyFile = text(kKeyFileKey);
  settings.caFile = text(kCaFileKey);
  // The default prefix set by BrokerSettings stays unless a text that is not empty replaces it. An
  // empty prefix is therefore left out when encoded and comes back as the default.
  if (std::string prefix = text(kTopicPrefixKey); !prefix.empty()) {
    settings.topicPrefix = std::move(prefix);
  }
  return settings;
}

nlohmann::json encodeBrokerSettings(const BrokerSettings& settings) {
  nlohmann::json stored = nlohmann::json::object();
  const auto put = [&](const char* key, const std::string& value) {
    if (!value.empty()) stored[key] = value;
  };
  put(kUrlKey, settings.url);
  put(kStationKey, settings.station);
  put(kUsernameKey, settings.username);
  put(kPasswordFileKey, settings.passwordFile.string());
  put(kCertificateFileKey, settings.certificateFile.string());
  put(kKeyFileKey, settings.keyFile.string());
  put(kCaFileKey, settings.caFile.string());
  put(kTopicPrefixKey, settings.topicPrefix);
  return stored;
}

std::optional<std::string> secretFileProblem(const std::filesystem::path& file) {
  struct stat info {};
  // stat follows symbolic links, so the kind, owner and mode judged below are those of the file a
  // link points to.
  if (::stat(file.c_str(), &info) != 0) {
    return file.string() + " cannot be read: " + std::strerror(errno);
  }
  if (!S_ISREG(info.st_mode)) return file.string() + " is not a file";
  if (info.st_uid != ::geteuid()) {
    return file.string() + " must belong to the user running the agent";
  }
  // Any permission bit for group or others is enough to refuse the file: 0640 fails, while 0600
  // and 0400 pass.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return file.string() + " must be readable by its owner alone (chmod 600 " + file.string() + ")";
  }
  return std::nullopt;
}

std::optional<std::string> readSecretFile(const std::filesystem::path& file) {
  if (secretFileProblem(file)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  // The result of getline is not tested, so an empty file gives an empty password rather than
  // nothing. Dropping the '\r' lets a file with Windows line ends give the same password.
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Gives the first problem found, with the checks on the text alone ahead of those that touch the
// disk. The file checks reflect the moment of the call, which is why readSecretFile repeats them
// when it reads.
std::optional<std::string> brokerSettingsProblem(const BrokerSettings& settings) {
  if (!parseBrokerUrl(settings.url)) {
    return "The broker URL must be mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not \"" +
           settings.url + "\"";
  }
  if (!isTopicLevel(settings.station)) {
    return "The station name must be 1 to 128 characters without /, + or #";
  }
  if (!isTopicPrefix(settings.topicPrefix)) {
    return "The topic prefix must be topic levels joined by / (none empty), without + or #";
  }
  // True when exactly one of the two is set; both or neither is fine.
  if (settings.certificateFile.empty() != settings.keyFile.empty()) {
    return std::string("A client certificate needs its key file, and a key its certificate");
  }
  if (!settings.passwordFile.empty() && settings.username.empty()) {
    return std::string("A password file needs a user name");
  }
  if (!settings.passwordFile.empty()) {
    if (auto problem = secretFileProblem(settings.passwordFile)) return problem;
  }
  if (!settings.keyFile.empty()) {
    if (auto problem = secretFileProblem(settings.keyFile)) return problem;
  }
  return std::nullopt;
}

std::filesystem::path brokerStatusFileBeside(const std::filesystem::path& settingsFile) {
  return settingsFile.parent_path() / "broker-status";
}

bool writeBrokerStatus(const std::filesystem::path& file, std::string_view status) {
  // The status is written beside the target and then renamed over it, so a reader finds the old
  // file or the new one, not half of one. Being in the same directory keeps the rename within one
  // file system.
  const std::filesystem::path temporary = file.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << ::getpid() << '\n' << status << '\n';
    // Flushing here brings out a write error, such as a full disk, before the rename can replace
    // the last good status. The block then closes the file.
    if (!out.flush()) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, file, error);
  return !error;
}

std::optional<std::string> readBrokerStatus(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string pidLine;
  std::string status;
  if (!std::getline(in, pidLine) || !std::getline(in, status)) return std::nullopt;
  int pid = 0;
  const auto [end, error] = std::from_chars(pidLine.data(), pidLine.data() + pidLine.size(), pid);
  // Zero and negative ids must not reach kill, where they stand for groups of processes. Signal 0
  // sends nothing and only tests that the process exists; a failure other than ESRCH, such as
  // EPERM for another user's process, still counts as running.
  if (error != std::errc() || pid <= 0) return std::nullopt;
  // The agent that wrote it has ended: its last status says nothing now.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return std::nullopt;
  return status;
}

}  // namespace printagent
