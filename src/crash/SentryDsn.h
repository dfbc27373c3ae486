// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace printagent {

/// The parts of an error-tracking DSN:
/// {scheme}://{publicKey}[:secret]@{host}[:port]/[path/]{projectId}. The public key authenticates
/// reports: it is never printed or logged.
struct SentryDsn {
  std::string scheme;
  std::string publicKey;
  /// Host with the port when one was given.
  std::string hostAndPort;
  std::string pathPrefix;
  std::string projectId;

  /// Nothing when the text is not such a DSN (scheme other than http/https, no key, no host,
  /// or no project id).
  static std::optional<SentryDsn> parse(std::string_view dsn);

  /// {scheme}://{host}[:port]{path}/api/{projectId}/envelope/
  std::string envelopeUrl() const;
};

}  // namespace printagent
