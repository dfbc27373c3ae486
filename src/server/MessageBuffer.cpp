// SPDX-License-Identifier: Apache-2.0
#include "server/MessageBuffer.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace printagent {

// Keeps the bytes in one block from realloc with a single owner. Appending goes through resizing
// and resizing through reserving, so memory is obtained in one place, and a failure there leaves
// content and size as they were.
MessageBuffer::~MessageBuffer() {
  release();
}

MessageBuffer::MessageBuffer(MessageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

MessageBuffer& MessageBuffer::operator=(MessageBuffer&& other) noexcept {
  // Without this check, a self-move would free the block and lose the content.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

bool MessageBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return true;
  // With a capacity of 100, asking for 101 gives 150 and asking for 400 gives 400, so many small
  // appends cause few reallocations.
  std::size_t grown = capacity_ + capacity_ / 2;
  std::size_t target = capacity > grown ? capacity : grown;
  void* moved = std::realloc(data_, target);
  // If the extra room cannot be had, the exact size is tried. A failed realloc leaves the old
  // block valid, so data_ is replaced only on success.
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

// The bytes must not lie in this buffer, as growing may move the block.
bool MessageBuffer::append(std::string_view bytes) {
  std::size_t at = size_;
  if (!resize(size_ + bytes.size())) return false;
  if (!bytes.empty()) std::memcpy(data_ + at, bytes.data(), bytes.size());
  return true;
}

void MessageBuffer::release() {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace printagent
