// SPDX-License-Identifier: Apache-2.0
#include "server/websocket/MessageBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace printagent {

// Keeps the bytes in one contiguous block, on the heap at first and in a shared mapping of a
// memory file once a growth step reaches the threshold. Whether file_ is set decides how data_ is
// grown and freed, so the two must change together. Growth can move the block, which makes earlier
// data() pointers stale.
MessageBuffer::~MessageBuffer() {
  release();
}

MessageBuffer::MessageBuffer(MessageBuffer&& other) noexcept
    : file_(std::move(other.file_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      prefaulted_(std::exchange(other.prefaulted_, 0)) {}

MessageBuffer& MessageBuffer::operator=(MessageBuffer&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::move(other.file_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    prefaulted_ = std::exchange(other.prefaulted_, 0);
  }
  return *this;
}

bool MessageBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return true;
  // Holding 800,000 bytes, a request for 800,001 gives a target of 1,200,000, which passes
  // kFileThreshold and moves the buffer into a file although the request alone would not.
  std::size_t grown = capacity_ + capacity_ / 2;
  std::size_t target = capacity > grown ? capacity : grown;
  if (file_ || target >= kFileThreshold) {
    if (!file_) return moveIntoFile(target) || moveIntoFile(capacity);
    // The file grows before the mapping, since touching mapped pages past a file's end raises
    // SIGBUS; the fallback also lowers target for the mremap below.
    if (!file_->resize(target) && !file_->resize(target = capacity)) return false;
    void* moved = ::mremap(data_, capacity_, target, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) {
      file_->resize(capacity_);
      return false;
    }
    data_ = static_cast<char*>(moved);
    capacity_ = target;
    return true;
  }
  void* moved = std::realloc(data_, target);
  if (!moved && target > capacity) moved = std::realloc(data_, target = capacity);
  if (!moved) return false;
  data_ = static_cast<char*>(moved);
  capacity_ = target;
  return true;
}

bool MessageBuffer::resize(std::size_t size) {
  if (!reserve(size)) return false;
  size_ = size;
  return true;
}

bool MessageBuffer::append(std::string_view bytes) {
  std::size_t at = size_;
  if (!resize(size_ + bytes.size())) return false;
  if (!bytes.empty()) std::memcpy(data_ + at, bytes.data(), bytes.size());
  return true;
}

bool MessageBuffer::moveIntoFile(std::size_t capacity) {
  std::shared_ptr<MemoryFile> file = MemoryFile::create(capacity);
  if (!file) return false;
  void* mapped = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, file->fd(), 0);
  if (mapped == MAP_FAILED) return false;
  if (size_ > 0) std::memcpy(mapped, data_, size_);
  // Freed only after the copy, so the failures above leave the buffer as it was.
  std::free(data_);
  data_ = static_cast<char*>(mapped);
  capacity_ = capacity;
  prefaulted_ = 0;
  file_ = std::move(file);
  return true;
}

void MessageBuffer::unmap() {
  if (file_) {
    if (data_ != nullptr) ::munmap(data_, capacity_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  prefaulted_ = 0;
}

void MessageBuffer::prefault(std::size_t offset, std::size_t length) {
  if (!file_ || offset >= capacity_) return;
  const std::size_t end = offset + std::min(length, capacity_ - offset);
  // With 4 MiB mapped, a 4 MiB length and ample capacity, offset 1 MiB has its midpoint at 3 MiB
  // and returns; offset 2 MiB goes on and maps 4 to 6 MiB.
  if (offset + (end - offset) / 2 < prefaulted_) return;
  // mremap keeps the pages mapped when the buffer grows, so what was mapped stays counted.
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Rounding down takes in the partial last page the previous call left out.
  const std::size_t from = std::max(offset, prefaulted_) / page * page;
  const std::size_t to = end / page * page;  // the mapping starts on a page
  prefaulted_ = end;
  if (to > from) ::madvise(data_ + from, to - from, MADV_POPULATE_WRITE);
}

void MessageBuffer::release() {
  unmap();
  file_.reset();
}

std::shared_ptr<const MemoryFile> MessageBuffer::takeFile() {
  if (!file_) return nullptr;
  std::shared_ptr<const MemoryFile> file = file_;
  // The shared mapping leaves the bytes in the file, but size_ is zeroed here: a caller needing
  // the length reads it before takeFile().
  unmap();
  file_.reset();
  return file;
}

}  // namespace printagent
