// SPDX-License-Identifier: Apache-2.0
#include "platform/AlternateSignalStack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace printagent {

namespace {

// Room for the crash handler, which formats a few numbers and makes system calls.
constexpr std::size_t kStackSize = 64 * 1024;

}  // namespace

AlternateSignalStack::AlternateSignalStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
  const long page = sysconf(_SC_PAGESIZE);
  const std::size_t pageSize = page > 0 ? static_cast<std::size_t>(page) : 4096;
  const long minimum = sysconf(_SC_MINSIGSTKSZ);
  std::size_t size = std::max(kStackSize, minimum > 0 ? static_cast<std::size_t>(minimum) * 4 : 0);
  size = (size + pageSize - 1) / pageSize * pageSize;
  // One inaccessible page below the stack: a handler that overflows it faults instead of
  // writing over other memory.
  void* memory = mmap(nullptr, size + pageSize, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (memory == MAP_FAILED) return;
  mprotect(memory, pageSize, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(memory) + pageSize;
  stack.ss_size = size;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, size + pageSize);
    return;
  }
  memory_ = memory;
  mappedSize_ = size + pageSize;
}

AlternateSignalStack::~AlternateSignalStack() {
  if (memory_ == nullptr) return;
  stack_t disable{};
  disable.ss_flags = SS_DISABLE;
  sigaltstack(&disable, nullptr);
  munmap(memory_, mappedSize_);
}

}  // namespace printagent
