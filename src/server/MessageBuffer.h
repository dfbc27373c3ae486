// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string_view>

namespace printagent {

/// A growable byte buffer for WebSocket payloads. Unlike std::string it does not zero the
/// bytes it grows by, and it grows with realloc, which moves large blocks without copying
/// them (mremap), so a large message is never held twice while it is assembled.
class MessageBuffer {
 public:
  MessageBuffer() = default;
  ~MessageBuffer();
  MessageBuffer(MessageBuffer&& other) noexcept;
  MessageBuffer& operator=(MessageBuffer&& other) noexcept;
  MessageBuffer(const MessageBuffer&) = delete;
  MessageBuffer& operator=(const MessageBuffer&) = delete;

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::string_view view() const { return {data_, size_}; }

  /// Makes room for at least `capacity` bytes (growing by half at least); false when the
  /// memory cannot be had, the buffer is then unchanged.
  bool reserve(std::size_t capacity);
  /// Sets the size; new bytes are uninitialised. False when the memory cannot be had.
  bool resize(std::size_t size);
  bool append(std::string_view bytes);
  void clear() { size_ = 0; }
  /// Gives the memory back.
  void release();

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace printagent
