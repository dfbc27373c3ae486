// SPDX-License-Identifier: Apache-2.0
#include "app/SettingsFileWatcher.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cstring>
#include <string>
#include <vector>

namespace printagent {
namespace {

// One inotify event as the kernel writes it: the header, then the name padded with zeros.
std::string event(std::uint32_t mask, const std::string& name) {
  inotify_event header{};
  header.wd = mask == IN_Q_OVERFLOW ? -1 : 1;
  header.mask = mask;
  header.len = name.empty() ? 0 : static_cast<std::uint32_t>((name.size() / 16 + 1) * 16);
  std::string bytes(sizeof header + header.len, '\0');
  std::memcpy(bytes.data(), &header, sizeof header);
  std::memcpy(bytes.data() + sizeof header, name.data(), name.size());
  return bytes;
}

// Which batches of events make the agent read its settings again: a change of the file, and an
// overflowed queue, whose lost events may have been one.
TEST(SettingsFileWatcher, ChangesAndLostEventsConcernTheFile) {
  struct Case {
    const char* what;
    std::vector<std::string> events;
    bool concerns;
  };
  const Case cases[] = {
      {"a closed write", {event(IN_CLOSE_WRITE, "settings.json")}, true},
      {"a rename onto it", {event(IN_MOVED_TO, "settings.json")}, true},
      {"another file", {event(IN_CLOSE_WRITE, "settings.json.tmp")}, false},
      {"the queue overflowed", {event(IN_Q_OVERFLOW, "")}, true},
      {"other files, then an overflow",
       {event(IN_CLOSE_WRITE, "a"), event(IN_MOVED_TO, "b"), event(IN_Q_OVERFLOW, "")},
       true},
      {"a truncated event", {event(IN_CLOSE_WRITE, "settings.json").substr(0, 20)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string batch;
    for (const auto& e : c.events) batch += e;
    EXPECT_EQ(SettingsFileWatcher::eventsConcern(batch, "settings.json"), c.concerns);
  }
}

}  // namespace
}  // namespace printagent
