// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/MemoryFile.h"

namespace printagent {

/// A growable byte buffer for WebSocket payloads. Unlike std::string it does not zero the
/// bytes it grows by, and it grows without copying (realloc, mremap), so a large message is
/// never held twice while it is assembled. From kFileThreshold bytes on it lives in a memory
/// file, which takeFile() hands on whole: a print worker maps the document where it arrived.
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
  /// Maps the pages of a buffer in a memory file for bytes [offset, offset + length) (within
  /// the capacity) before they are written: one system call for them all instead of a page
  /// fault for each page, which makes a large message arrive markedly faster. Does nothing when
  /// the first half of that range is mapped already, for a buffer not in a file, or where the
  /// system cannot do it (the pages are then mapped as they are written).
  void prefault(std::size_t offset, std::size_t length);

  /// Capacity from which the buffer lives in a memory file.
  static constexpr std::size_t kFileThreshold = 1 << 20;
  /// The memory file holding the buffer, which is left empty; nullptr (and the buffer
  /// unchanged) when the buffer is not in one.
  std::shared_ptr<const MemoryFile> takeFile();
  bool inFile() const { return file_ != nullptr; }

 private:
  bool moveIntoFile(std::size_t capacity);
  void unmap();

  std::shared_ptr<MemoryFile> file_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t prefaulted_ = 0;  // bytes from the start whose pages prefault() has mapped
};

}  // namespace printagent
