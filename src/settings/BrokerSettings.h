// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "settings/UserDefaults.h"

namespace printagent {

inline constexpr const char* kBrokerKey = "Broker";
inline constexpr const char* kDefaultTopicPrefix = "print-agent";

/// Where a broker listens, from "mqtt://host[:port]" (1883) or "mqtts://host[:port]" (8883).
struct BrokerAddress {
  bool tls = false;
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const BrokerAddress&, const BrokerAddress&) = default;
};

/// The value stored under "Broker": {"Url", "Station", "Username", "PasswordFile",
/// "CertificateFile", "KeyFile", "CaFile", "TopicPrefix"}. The secrets themselves are never
/// stored here, only the files that hold them.
struct BrokerSettings {
  std::string url;
  std::string station;
  std::string username;
  std::filesystem::path passwordFile;
  std::filesystem::path certificateFile;
  std::filesystem::path keyFile;
  std::filesystem::path caFile;
  std::string topicPrefix = kDefaultTopicPrefix;
  friend bool operator==(const BrokerSettings&, const BrokerSettings&) = default;
};

/// "mqtt://host[:port]" or "mqtts://host[:port]" (a host name, an IPv4 address or an IPv6
/// address in brackets); nothing for anything else.
std::optional<BrokerAddress> parseBrokerUrl(std::string_view url);

/// The broker settings stored under "Broker", or nothing when the key is absent or its value is
/// not an object with a text "Url" and "Station". Fields of the wrong kind are dropped.
std::optional<BrokerSettings> readBrokerSettings(const UserDefaults& defaults);

/// The stored form (empty fields left out).
nlohmann::json encodeBrokerSettings(const BrokerSettings& settings);

/// Why the settings cannot be used, for a person, or nothing: the URL, the station (a text
/// usable as one topic level: no '/', '+', '#'), the prefix (such levels joined by '/'), the
/// password file and key file
/// (see secretFileProblem), a certificate without a key or the other way round.
std::optional<std::string> brokerSettingsProblem(const BrokerSettings& settings);

/// Why a file holding a secret must not be used, or nothing: it must be a regular file owned by
/// the user running the agent that neither the group nor others may read or write (mode 0600
/// or 0400).
std::optional<std::string> secretFileProblem(const std::filesystem::path& file);

/// The password in the file (its first line, without the line end), or nothing when the file
/// cannot be used (see secretFileProblem) or read.
std::optional<std::string> readSecretFile(const std::filesystem::path& file);

/// The file beside the settings file where a running agent keeps the broker connection's
/// status line for "print-agent broker".
std::filesystem::path brokerStatusFileBeside(const std::filesystem::path& settingsFile);

/// Writes the status line with this process's id; false when it could not be written.
bool writeBrokerStatus(const std::filesystem::path& file, std::string_view status);

/// The status line a running agent wrote, or nothing when none did or that agent has ended.
std::optional<std::string> readBrokerStatus(const std::filesystem::path& file);

}  // namespace printagent
