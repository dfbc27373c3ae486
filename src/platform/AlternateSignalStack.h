// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>

namespace printagent {

/// A signal stack of its own for the calling thread while this object lives, so that a fatal
/// signal handler (the crash reporter's) can run after the thread overflowed its stack. Made
/// first thing in the function of every thread the agent starts, and destroyed on that
/// thread. A thread that already has an alternate stack keeps it.
class AlternateSignalStack {
 public:
  AlternateSignalStack();
  ~AlternateSignalStack();
  AlternateSignalStack(const AlternateSignalStack&) = delete;
  AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

  /// Whether this object installed a stack (false: the thread had one, or memory ran out).
  bool installed() const { return memory_ != nullptr; }

 private:
  void* memory_ = nullptr;
  std::size_t mappedSize_ = 0;
};

}  // namespace printagent
