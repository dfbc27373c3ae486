// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace printagent {

/// Why a server run could not start or ended.
struct ServerError {
  enum class Kind {
    /// Binding or listening failed (port in use, port out of range, any socket error), or
    /// the accept loop ended with an error.
    launchFailure,
    /// Anything else (a thread could not be made, an unexpected failure in a worker).
    other,
  };
  Kind kind = Kind::other;
  std::string message;
};

}  // namespace printagent
