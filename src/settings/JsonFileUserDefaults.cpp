// SPDX-License-Identifier: Apache-2.0
#include "settings/JsonFileUserDefaults.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/WriteAll.h"

namespace printagent {

namespace {

std::filesystem::path folderOf(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : ".";
}

// What the file holds: nothing (no such file), a JSON object, or neither.
struct FileContent {
  enum class State { absent, object, unreadable, malformed };
  State state = State::absent;
  nlohmann::json values = nlohmann::json::object();
};

FileContent readFile(const std::filesystem::path& file) {
  using State = FileContent::State;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return {errno == ENOENT || errno == ENOTDIR ? State::absent : State::unreadable};
  }
  std::string text;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return {State::unreadable};
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return {State::malformed};
  return {State::object, std::move(parsed)};
}

// An exclusive lock on the settings folder while it is held, so that the reading, merging
// and replacing of the file by one writer (in any process) is not interleaved with another's.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

void syncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool JsonFileUserDefaults::replaceFileAtomically(const std::filesystem::path& file,
                                                 const std::string& text) {
  const std::filesystem::path folder = folderOf(file);
  std::string tempName = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(tempName.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(tempName.c_str(), file.c_str()) != 0) {
    ::unlink(tempName.c_str());
    return false;
  }
  // The new file is in place; syncing the folder only makes the rename itself durable.
  syncFolder(folder);
  return true;
}

JsonFileUserDefaults::JsonFileUserDefaults(std::filesystem::path file) : path_(std::move(file)) {
  reload();
}

std::filesystem::path JsonFileUserDefaults::defaultPath() {
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    config = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      const passwd* user = ::getpwuid(::getuid());
      home = user ? user->pw_dir : "/";
    }
    config = std::filesystem::path(home) / ".config";
  }
  return config / "print-agent" / "settings.json";
}

bool JsonFileUserDefaults::makeFolders(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return true;
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return std::filesystem::is_directory(folder, error);
}

bool JsonFileUserDefaults::reload() {
  FileContent content = readFile(path_);
  std::lock_guard lock(mutex_);
  values_ = std::move(content.values);
  using State = FileContent::State;
  return content.state == State::absent || content.state == State::object;
}

JsonFileUserDefaults::Refresh JsonFileUserDefaults::refresh() {
  FileContent content = readFile(path_);
  switch (content.state) {
    case FileContent::State::unreadable:
      return Refresh::unreadable;
    case FileContent::State::malformed:
      return Refresh::malformed;
    case FileContent::State::absent:
    case FileContent::State::object:
      break;
  }
  std::lock_guard lock(mutex_);
  if (values_ == content.values) return Refresh::unchanged;
  values_ = std::move(content.values);
  return Refresh::changed;
}

std::optional<nlohmann::json> JsonFileUserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return *found;
}

bool JsonFileUserDefaults::setObject(std::string_view key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  const std::filesystem::path folder = folderOf(path_);
  if (!makeFolders(folder)) return false;
  const FolderLock folderLock(folder);
  // The key goes on top of what the file holds now, so that keys another writer stored since
  // this store read the file are kept. A file that is unreadable, malformed or gone gives way
  // to the values in use.
  FileContent current = readFile(path_);
  nlohmann::json updated =
      current.state == FileContent::State::object ? std::move(current.values) : values_;
  updated[std::string(key)] = std::move(value);
  std::string text;
  try {
    text = updated.dump(2) + "\n";
  } catch (const nlohmann::json::exception&) {
    return false;  // a text that is not valid UTF-8
  }
  if (!replaceFileAtomically(path_, text)) return false;
  values_ = std::move(updated);
  return true;
}

}  // namespace printagent
