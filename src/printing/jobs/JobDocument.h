// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/MemoryFile.h"

namespace printagent {

/// The document a job carries: its bytes in memory, or a range of a memory file (a large
/// message's own buffer, handed on without a copy).
struct JobDocument {
  std::string bytes;
  std::shared_ptr<const MemoryFile> file;
  std::size_t fileOffset = 0;
  std::size_t fileSize = 0;

  std::size_t size() const { return file ? fileSize : bytes.size(); }
};

}  // namespace printagent
