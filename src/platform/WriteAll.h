// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

namespace printagent {

/// Writes all of `bytes` to the descriptor, going on after interruptions and short writes.
/// False when a write fails (errno says why) or writes nothing.
bool writeAll(int fd, std::string_view bytes);

}  // namespace printagent
