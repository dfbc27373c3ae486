// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace printagent {

class LaunchContext;

/// The real print server, launched once per fuzzing process on a free loopback port with no
/// printer (every job is answered "No matched printer") and a 1 MiB message limit.
class FuzzServer {
 public:
  static FuzzServer& instance();

  /// Connects, writes each chunk in a write of its own (a short pause between them, so the
  /// server reads them apart), ends the sending side and reads until the server closes the
  /// connection (at most 5 s). Returns what the server sent. Aborts when the server does not
  /// close it: a connection left hanging after the client is gone is a fault.
  std::string exchange(const std::vector<std::string_view>& chunks);

  /// The standard upgrade request for "/printer".
  static std::string_view upgradeRequest();

 private:
  FuzzServer();
  std::shared_ptr<LaunchContext> server_;
  std::uint16_t port_ = 0;
};

}  // namespace printagent
