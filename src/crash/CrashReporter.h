// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace printagent {

/// The crash-reporting client: started once with a DSN, then reports captured errors and
/// fatal signals. Every call is harmless when the client was never started.
class CrashReporter {
 public:
  virtual ~CrashReporter() = default;
  /// Starts reporting to the service named by the DSN. Main thread, once.
  virtual void start(const std::string& dsn) = 0;
  /// Reports an error; returns at once. Callable from any thread.
  virtual void captureError(const std::string& message) = 0;
};

}  // namespace printagent
