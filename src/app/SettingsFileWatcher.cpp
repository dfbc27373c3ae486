// SPDX-License-Identifier: Apache-2.0
#include "app/SettingsFileWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/AlternateSignalStack.h"
#include "settings/JsonFileUserDefaults.h"

namespace printagent {

namespace {

// Watches the settings file's folder and calls back when the file may have changed. The
// constructor sets up the inotify watch and starts run() only if every step worked. run() sleeps
// in poll() on the watch and on an eventfd, which the destructor writes to end it; readEvents()
// drains the queue and eventsConcern() picks out the events that matter.
constexpr std::uint32_t kChangeEvents = IN_CLOSE_WRITE | IN_MOVED_TO;

}  // namespace

SettingsFileWatcher::SettingsFileWatcher(std::filesystem::path file, std::function<void()> changed)
    : file_(std::move(file)), changed_(std::move(changed)) {
  const std::filesystem::path folder = file_.has_parent_path() ? file_.parent_path() : ".";
  if (!JsonFileUserDefaults::makeFolders(folder)) return;
  inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  stopFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (inotifyFd_ < 0 || stopFd_ < 0) return;
  watch_ = inotify_add_watch(inotifyFd_, folder.c_str(), kChangeEvents | IN_ONLYDIR);
  if (watch_ < 0) return;
  thread_ = std::thread([this] { run(); });
}

SettingsFileWatcher::~SettingsFileWatcher() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    // poll() has no timeout, so this write is what wakes the thread; the descriptors are closed
    // only after the join because run() still uses them.
    [[maybe_unused]] const auto written = ::write(stopFd_, &one, sizeof one);
    thread_.join();
  }
  if (inotifyFd_ >= 0) ::close(inotifyFd_);
  if (stopFd_ >= 0) ::close(stopFd_);
}

void SettingsFileWatcher::run() {
  const AlternateSignalStack signalStack;
  for (;;) {
    pollfd fds[2] = {{stopFd_, POLLIN, 0}, {inotifyFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stop is checked first: changes still pending at that moment are not reported.
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0 && readEvents()) changed_();
  }
}

bool SettingsFileWatcher::readEvents() {
  const std::string name = file_.filename().string();
  bool relevant = false;
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t length = ::read(inotifyFd_, buffer, sizeof buffer);
    if (length <= 0) break;  // EAGAIN: drained
    // Reading goes on after a match, so the whole batch leads to one callback.
    if (eventsConcern({buffer, static_cast<std::size_t>(length)}, name)) relevant = true;
  }
  return relevant;
}

bool SettingsFileWatcher::eventsConcern(std::string_view events, std::string_view name) {
  bool relevant = false;
  for (std::size_t offset = 0; offset + sizeof(inotify_event) <= events.size();) {
    inotify_event event;
    std::memcpy(&event, events.data() + offset, sizeof event);
    const std::size_t nameStart = offset + sizeof event;
    // The loop condition keeps nameStart within the buffer, so this subtraction cannot wrap
    // around.
    if (event.len > events.size() - nameStart) break;
    // Events were dropped: any of them may have been a change of the file.
    if ((event.mask & IN_Q_OVERFLOW) != 0) relevant = true;
    // The kernel pads names with NUL bytes: a 13-character name may come with len 16, so strnlen
    // gives 13 while the next event starts 16 bytes after nameStart.
    const std::string_view eventName(events.data() + nameStart,
                                     ::strnlen(events.data() + nameStart, event.len));
    if ((event.mask & kChangeEvents) != 0 && eventName == name) relevant = true;
    offset = nameStart + event.len;
  }
  return relevant;
}

}  // namespace printagent
