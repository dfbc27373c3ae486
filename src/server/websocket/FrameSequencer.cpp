// SPDX-License-Identifier: Apache-2.0
#include "server/websocket/FrameSequencer.h"

namespace printagent {

// Judges each frame by opcode, final flag and whether a message is open, changing state only for
// accepted data frames.
bool FrameSequencer::accept(FrameKind opcode, bool final) {
  switch (opcode) {
    case FrameKind::continuation:
      if (!messageOpen_) return false;
      break;
    case FrameKind::text:
    case FrameKind::binary:
      if (messageOpen_) return false;
      text_ = opcode == FrameKind::text;
      break;
    case FrameKind::close:
    case FrameKind::ping:
    case FrameKind::pong:
      // Never fragmented, and allowed anywhere.
      return final;
    default:
      return false;  // a reserved opcode
  }
  // Control frames have returned above, so a ping between fragments leaves the message open.
  messageOpen_ = !final;
  return true;
}

}  // namespace printagent
