// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace printagent {

class MainQueue;

/// What a print session needs of printing: find the printer configured for a job's type and
/// hand the job to the main queue. Unbound (the default), no type finds a printer.
struct PrintHandoff {
  /// The print of one matched job, ready to run on the main thread.
  using PrintWork = std::function<void()>;

  /// Looks the type up (exact, under canonical equivalence) and returns the work that
  /// prints url/fileContent on the printer found, holding its own reference to that
  /// printer; or an empty function when no printer is configured for the type.
  /// Called on the server's worker threads.
  std::function<PrintWork(std::string_view type, std::string url, std::string fileContent)> prepare;

  /// Where the work runs; required when `prepare` is set.
  MainQueue* mainQueue = nullptr;
};

}  // namespace printagent
