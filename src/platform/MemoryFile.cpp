// SPDX-License-Identifier: Apache-2.0
#include "platform/MemoryFile.h"

#include <sys/mman.h>
#include <unistd.h>

namespace printagent {

std::shared_ptr<MemoryFile> MemoryFile::create(std::size_t size) {
  // Sealable: once the document is whole, the print worker gets it read-only for good.
  const int fd = ::memfd_create("print-agent-document", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return nullptr;
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<MemoryFile>(new MemoryFile(fd, size));
}

MemoryFile::~MemoryFile() {
  ::close(fd_);
}

bool MemoryFile::resize(std::size_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return false;
  size_ = size;
  return true;
}

}  // namespace printagent
