// SPDX-License-Identifier: Apache-2.0
#include "settings/JsonFileUserDefaults.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace printagent {

namespace {

// Creates the missing folders of the path, each with mode 0700.
bool makeFolders(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return true;
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return std::filesystem::is_directory(folder, error);
}

bool writeAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

void syncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Replaces the file with the text: a temp file (0600) in the same folder, written and synced,
// then renamed over the file. A crash leaves either the old or the new file, never a torn one.
bool replaceFileAtomically(const std::filesystem::path& file, const std::string& text) {
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  if (!makeFolders(folder)) return false;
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

}  // namespace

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

bool JsonFileUserDefaults::reload() {
  nlohmann::json values = nlohmann::json::object();
  bool usable = true;
  std::error_code error;
  if (std::filesystem::exists(path_, error) || error) {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in || !text) {
      usable = false;
    } else {
      auto parsed = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
      usable = parsed.is_object();
      if (usable) values = std::move(parsed);
    }
  }
  std::lock_guard lock(mutex_);
  values_ = std::move(values);
  return usable;
}

std::optional<nlohmann::json> JsonFileUserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return *found;
}

bool JsonFileUserDefaults::setObject(std::string_view key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  nlohmann::json updated = values_;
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
