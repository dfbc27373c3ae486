// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdio>

#include "notify/UserNotifier.h"

namespace printagent {

/// Shows each notification as one line "<title>: <body>" on a stream (standard output when
/// there is no desktop session bus). Nobody can act on such a line, so no response comes.
class StdoutNotifier : public UserNotifier {
 public:
  explicit StdoutNotifier(std::FILE* stream = stdout);

  void post(const UserNotification& notification) override;
  void setResponseHandler(ResponseHandler) override {}

 private:
  std::FILE* stream_;
};

}  // namespace printagent
