// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <memory>

namespace printagent {

/// An anonymous file in memory (memfd), close-on-exec and sealable: a large document lives here
/// from the moment it arrives, so that a print worker can map it instead of getting a copy
/// (sealed read-only first, which leaves resize() failing from then on).
class MemoryFile {
 public:
  /// A new file of `size` bytes (zero until written), or nullptr when the system refuses.
  static std::shared_ptr<MemoryFile> create(std::size_t size);
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  int fd() const { return fd_; }
  std::size_t size() const { return size_; }
  /// Makes the file `size` bytes long; false when the system refuses.
  bool resize(std::size_t size);

 private:
  MemoryFile(int fd, std::size_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::size_t size_;
};

}  // namespace printagent
