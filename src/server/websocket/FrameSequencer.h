// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "server/websocket/WebSocketFrame.h"

namespace printagent {

/// The order of a client's frames (RFC 6455, 5.4): a message is a text or binary frame
/// followed, until one carries the final flag, by continuation frames; control frames may
/// come between them. Given each frame's header in turn, says whether it may come there.
class FrameSequencer {
 public:
  /// Takes the next frame. False (a protocol error, close status 1002) for a continuation
  /// frame with no message to continue, for a text or binary frame while a message is
  /// unfinished, and for a control frame without the final flag or a reserved opcode; the
  /// state is then left as it was.
  bool accept(FrameKind opcode, bool final);

  /// A message has begun and its final frame has not come.
  bool messageOpen() const { return messageOpen_; }
  /// The message of the last data frame accepted is a text message.
  bool textMessage() const { return text_; }

 private:
  bool messageOpen_ = false;
  bool text_ = false;
};

}  // namespace printagent
