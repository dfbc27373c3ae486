// SPDX-License-Identifier: Apache-2.0
#include "crash/SentryDsn.h"

#include <algorithm>
#include <cctype>

namespace printagent {

// Splits a DSN into its parts by position and builds from them the address that reports are posted
// to. parse() cuts the text first and checks the pieces afterwards, so a malformed DSN gives
// nullopt and never a half-filled struct; envelopeUrl() then only joins the fields.
std::optional<SentryDsn> SentryDsn::parse(std::string_view dsn) {
  const std::size_t schemeEnd = dsn.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  SentryDsn parsed;
  parsed.scheme = std::string(dsn.substr(0, schemeEnd));
  if (parsed.scheme != "https" && parsed.scheme != "http") return std::nullopt;
  std::string_view rest = dsn.substr(schemeEnd + 3);

  const std::size_t at = rest.find('@');
  const std::size_t firstSlash = rest.find('/');
  if (at == std::string_view::npos || firstSlash == std::string_view::npos || at > firstSlash) {
    return std::nullopt;
  }
  const std::string_view credentials = rest.substr(0, at);
  // Without a ':' the find gives npos and substr keeps the whole text; anything after a ':' is
  // dropped.
  parsed.publicKey = std::string(credentials.substr(0, credentials.find(':')));
  parsed.hostAndPort = std::string(rest.substr(at + 1, firstSlash - at - 1));
  std::string_view path = rest.substr(firstSlash);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t lastSlash = path.rfind('/');
  // "/a/42" gives project "42" and prefix "/a". An empty path makes rfind return npos, and npos +
  // 1 wraps to 0, so the project id stays empty and is refused below.
  parsed.projectId = std::string(path.substr(lastSlash + 1));
  parsed.pathPrefix = std::string(path.substr(0, lastSlash));

  const auto plain = [](const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
      return std::isalnum(c) || c == '-' || c == '_' || c == '.';
    });
  };
  const bool validHost =
      !parsed.hostAndPort.empty() &&
      std::none_of(parsed.hostAndPort.begin(), parsed.hostAndPort.end(), [](unsigned char c) {
        return std::isspace(c) || c == '?' || c == '#' || c == '@' || c == '/';
      });
  if (parsed.publicKey.empty() || !plain(parsed.publicKey) || !validHost ||
      parsed.projectId.empty() || !plain(parsed.projectId)) {
    return std::nullopt;
  }
  return parsed;
}

std::string SentryDsn::envelopeUrl() const {
  return scheme + "://" + hostAndPort + pathPrefix + "/api/" + projectId + "/envelope/";
}

}  // namespace printagent
