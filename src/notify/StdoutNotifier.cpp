// SPDX-License-Identifier: Apache-2.0
#include "notify/StdoutNotifier.h"

#include <string>

namespace printagent {

StdoutNotifier::StdoutNotifier(std::FILE* stream) : stream_(stream) {}

void StdoutNotifier::post(const UserNotification& notification) {
  // One write per line, so lines from different threads never interleave.
  const std::string line = notification.title + ": " + notification.body + "\n";
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
}

}  // namespace printagent
