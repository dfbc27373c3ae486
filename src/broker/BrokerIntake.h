// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/endpoints/PrintHandoff.h"
#include "settings/BrokerSettings.h"

namespace printagent {

/// Jobs over MQTT: the station's intake of jobs from a broker. Takes requests of the job
/// protocol on PREFIX/STATION/requests (QoS 1, persistent session: jobs published while the
/// station is off print when it comes back, in order), prints them as /jobs does (same checks,
/// budget and refusal texts), and publishes each job's events to the request's response topic
/// (with its correlation data) or PREFIX/STATION/events; keeps the printers' readiness retained
/// on PREFIX/STATION/printers and "online"/"offline" on PREFIX/STATION/status. A job id seen
/// before (kept across restarts) is not printed again: its last event is sent again.
class BrokerIntake {
 public:
  struct Options {
    BrokerSettings settings;
    std::optional<std::string> password;
    /// Where the ids of jobs taken are kept (see SeenJobs).
    std::filesystem::path seenJobsFile;
    /// The largest message taken (announced to the broker as the maximum packet size).
    std::uint32_t maxPacketSize = 100 * 1024 * 1024;
  };
  /// Gets the status line ("Connected to HOST as STATION", or "Not connected to HOST as
  /// STATION: why") each time it changes, not on each retry. Called on the intake's thread.
  using StatusChanged = std::function<void(const std::string& status)>;

  BrokerIntake(Options options, PrintHandoff handoff, StatusChanged statusChanged);
  /// stop().
  ~BrokerIntake();
  BrokerIntake(const BrokerIntake&) = delete;
  BrokerIntake& operator=(const BrokerIntake&) = delete;

  /// Starts connecting.
  void start();
  /// Disconnects (the broker marks the station offline) and ends the intake's threads; jobs
  /// already handed over go on printing, their later events are not published. Idempotent.
  void stop();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace printagent
