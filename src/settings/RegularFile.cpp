// SPDX-License-Identifier: Apache-2.0
#include "settings/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace printagent {

// Opens the file first and then judges the open descriptor, so the type check, the size check and
// the read all concern the same file. The outcome is recorded as a status, with errno saved where
// a system call failed so that problem() can put it into words later. Text survives only when the
// whole file was read within the limit.
RegularFile RegularFile::read(const std::filesystem::path& file, Options options) {
  RegularFile result;
  result.maxBytes_ = options.maxBytes;
  // O_NONBLOCK lets the open of a FIFO return at once even without a writer, and O_NOCTTY keeps a
  // terminal device from becoming the controlling terminal. The descriptor's type is checked only
  // afterwards.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (!options.followLinks) flags |= O_NOFOLLOW;
  const int fd = ::open(file.c_str(), flags);
  if (fd < 0) {
    result.error_ = errno;
    if (errno == ENOENT || errno == ENOTDIR) {
      result.status_ = Status::absent;
    } else if (errno == ELOOP) {
      result.status_ = Status::notRegular;  // a symbolic link where none is taken
    } else {
      result.status_ = Status::unreadable;
    }
    return result;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    result.error_ = errno;
    result.status_ = Status::unreadable;
  } else if (!S_ISREG(info.st_mode)) {
    result.status_ = Status::notRegular;
  } else if (static_cast<std::uint64_t>(info.st_size) > options.maxBytes) {
    result.status_ = Status::tooLarge;
  } else {
    result.status_ = Status::read;
    // Read to the end but never past the limit, should the file grow meanwhile.
    char chunk[16384];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result.error_ = errno;
        result.status_ = Status::unreadable;
        break;
      }
      if (n == 0) break;
      // Tested before appending, so the text never exceeds the limit: with maxBytes 1048576 and
      // 1048570 bytes held, a chunk of 6 fits and a chunk of 7 ends the read as tooLarge.
      if (result.text_.size() + static_cast<std::size_t>(n) > options.maxBytes) {
        result.status_ = Status::tooLarge;
        break;
      }
      result.text_.append(chunk, static_cast<std::size_t>(n));
    }
    // A failure midway leaves a partial text, which must not be taken for the file's content.
    if (result.status_ != Status::read) result.text_.clear();
  }
  ::close(fd);
  return result;
}

std::string RegularFile::problem() const {
  switch (status_) {
    case Status::read:
      return {};
    case Status::absent:
      return "does not exist";
    case Status::notRegular:
      return "is not a regular file";
    case Status::tooLarge:
      return "is larger than " + std::to_string(maxBytes_ / 1024) + " KiB";
    case Status::unreadable:
      return std::string("cannot be read (") + std::strerror(error_) + ")";
  }
  return {};
}

}  // namespace printagent
