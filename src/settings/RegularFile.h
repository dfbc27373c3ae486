// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace printagent {

/// One read of a file that must be a regular file of bounded size, as settings and policy files
/// are: opened without blocking (a FIFO cannot hold the reader), checked with fstat on the open
/// descriptor (no race with a rename), and refused past the size limit before anything is read.
class RegularFile {
 public:
  enum class Status { read, absent, notRegular, tooLarge, unreadable };

  struct Options {
    std::size_t maxBytes = 1024 * 1024;
    /// False: a symbolic link is refused (O_NOFOLLOW), for a file a less trusted user names.
    bool followLinks = true;
  };

  static RegularFile read(const std::filesystem::path& file, Options options);

  Status status() const { return status_; }
  /// The whole file when status() is read.
  const std::string& text() const { return text_; }
  /// Why it was not read, in words ("is not a regular file", ...); empty when it was.
  std::string problem() const;

 private:
  Status status_ = Status::absent;
  std::string text_;
  int error_ = 0;
  std::size_t maxBytes_ = 0;
};

}  // namespace printagent
